import { NavLink, Outlet } from "react-router";
import { cn } from "@/lib/utils";
import { pages } from "@/pages";

const APP_TITLE = __VORNIX_TITLE__;

// The frame shared by every screen: a header with the app's title and one link per labelled page.
export function AppLayout() {
  return (
    <div className="flex min-h-screen flex-col bg-background text-foreground">
      <header className="sticky top-0 z-10 border-b bg-background/90 backdrop-blur">
        <div className="mx-auto flex h-14 w-full max-w-5xl items-center gap-6 px-4">
          <NavLink to="/" className="font-semibold tracking-tight">
            {APP_TITLE}
          </NavLink>
          <nav className="flex items-center gap-1 text-sm">
            {pages
              .filter((p) => p.label)
              .map((p) => (
                <NavLink
                  key={p.path}
                  to={p.path}
                  end
                  className={({ isActive }) =>
                    cn(
                      "rounded-md px-3 py-1.5 text-muted-foreground transition-colors hover:text-foreground",
                      isActive && "bg-muted text-foreground",
                    )
                  }
                >
                  {p.label}
                </NavLink>
              ))}
          </nav>
        </div>
      </header>
      <main className="flex-1">
        <Outlet />
      </main>
    </div>
  );
}

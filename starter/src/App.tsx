import { createBrowserRouter, Link, RouterProvider } from "react-router";
import { AppLayout } from "@/components/AppLayout";
import { Page } from "@/components/Page";
import { Button } from "@/components/ui/button";
import { Toaster } from "@/components/ui/sonner";
import { pages } from "./pages";

function NotFound() {
  return (
    <Page title="페이지를 찾을 수 없어요" description="주소가 바뀌었거나 없는 페이지예요.">
      <Button asChild>
        <Link to="/">홈으로</Link>
      </Button>
    </Page>
  );
}

// Every screen lives under the app's base path ("/app/" while developing).
const router = createBrowserRouter(
  [
    {
      element: <AppLayout />,
      children: [
        ...pages.map((p) => ({ path: p.path, element: p.element })),
        { path: "*", element: <NotFound /> },
      ],
    },
  ],
  { basename: import.meta.env.BASE_URL.replace(/\/$/, "") || "/" },
);

export default function App() {
  return (
    <>
      <RouterProvider router={router} />
      <Toaster />
    </>
  );
}

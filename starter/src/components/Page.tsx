import type { ReactNode } from "react";
import { cn } from "@/lib/utils";

const WIDTHS = {
  narrow: "max-w-2xl",
  default: "max-w-5xl",
  wide: "max-w-7xl",
} as const;

// The frame of one screen: title, description and actions on top, then the content.
export function Page({
  title,
  description,
  actions,
  width = "default",
  className,
  children,
}: {
  title?: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  width?: keyof typeof WIDTHS;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <div className={cn("mx-auto w-full px-4 py-8 sm:py-10", WIDTHS[width], className)}>
      {(title || description || actions) && (
        <div className="mb-8 flex flex-wrap items-end justify-between gap-4">
          <div className="min-w-0 space-y-1.5">
            {title && <h1 className="text-2xl font-bold tracking-tight sm:text-3xl">{title}</h1>}
            {description && <p className="text-muted-foreground">{description}</p>}
          </div>
          {actions && <div className="flex shrink-0 flex-wrap gap-2">{actions}</div>}
        </div>
      )}
      <div className="space-y-8">{children}</div>
    </div>
  );
}

// A titled part of a screen.
export function Section({
  title,
  description,
  className,
  children,
}: {
  title?: ReactNode;
  description?: ReactNode;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <section className={cn("space-y-4", className)}>
      {(title || description) && (
        <div className="space-y-1">
          {title && <h2 className="text-lg font-semibold tracking-tight">{title}</h2>}
          {description && <p className="text-sm text-muted-foreground">{description}</p>}
        </div>
      )}
      {children}
    </section>
  );
}

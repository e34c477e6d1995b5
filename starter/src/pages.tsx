import type { ReactNode } from "react";
import About from "./pages/About";
import Home from "./pages/Home";

// One entry per screen. `path` is relative to the app's base path; an entry with a `label`
// gets a link in the header.
export type PageEntry = {
  path: string;
  label?: string;
  element: ReactNode;
};

export const pages: PageEntry[] = [
  { path: "/", label: "홈", element: <Home /> },
  { path: "/about", label: "소개", element: <About /> },
];

// Class-name helper of the UI kit: joins class names and lets later Tailwind classes win.
export { cn } from "cn";

import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { vornix } from "./vornix/vite-plugin";

// The app lives under a base path: VORNIX_BASE when set (a deployed app gets "/apps/<id>/"),
// else "/app/".
function basePath(): string {
  let base = process.env.VORNIX_BASE || "/app/";
  if (!base.startsWith("/")) base = "/" + base;
  if (!base.endsWith("/")) base += "/";
  return base;
}

export default defineConfig(({ isSsrBuild }) => ({
  base: basePath(),
  plugins: [react(), tailwindcss(), vornix()],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  server: {
    host: "127.0.0.1",
    port: Number(process.env.PORT) || 5173,
    // Vornix shows the preview at this port: never move to another one.
    strictPort: true,
  },
  // The server is one file with every package inside, so a deployed app needs no node_modules.
  ssr: { noExternal: true, target: "node" },
  build: isSsrBuild
    ? {
        outDir: "dist",
        emptyOutDir: false,
        copyPublicDir: false,
        rollupOptions: { output: { entryFileNames: "server.js", inlineDynamicImports: true } },
      }
    : { outDir: "dist/public", emptyOutDir: true },
}));

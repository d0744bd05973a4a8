import { readFileSync } from "node:fs";
import { fileURLToPath, URL } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// The build settings that the page needs, as the CMake build wrote them
// (a JSON object NAME -> value); none outside that build.
function pageSettings(): Record<string, string> {
  const file = process.env.HALVANE_PAGE_SETTINGS_FILE;
  if (!file) return {};
  const values = JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>;
  return Object.fromEntries(Object.entries(values).filter((e): e is [string, string] => typeof e[1] === "string" && e[1] !== ""));
}

// The program's version: CMake's project version, passed by the CMake build
// (read from CMakeLists.txt when the page is built or tested on its own).
function programVersion(): string {
  if (process.env.HALVANE_VERSION) return process.env.HALVANE_VERSION;
  const cmake = readFileSync(fileURLToPath(new URL("../CMakeLists.txt", import.meta.url)), "utf8");
  return /project\(\s*halvane\s+VERSION\s+([0-9.]+)/.exec(cmake)?.[1] ?? "";
}

// The shipped page renders with Preact's React-compatible layer: the same
// components at a fraction of the start-up script and of the memory React's
// renderer takes. The page's tests render with the same layer, so they test
// the page that ships.
const preactAliases = [
  { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
  { find: /^react-dom$/, replacement: "preact/compat" },
  { find: /^react\/jsx-runtime$/, replacement: "preact/compat/jsx-runtime" },
  { find: /^react\/jsx-dev-runtime$/, replacement: "preact/compat/jsx-dev-runtime" },
  { find: /^react$/, replacement: "preact/compat" },
];

// The start-up stylesheet goes into index.html as a <style> element: the
// page's script then never runs before its styles are in (a separate file
// could arrive after it, and the first screen was laid out unstyled and then
// again, about 60 ms of the first paint in half of the starts), and one
// request fewer. Only the entry's own stylesheet: the screens loaded later
// keep theirs as files.
function inlineEntryStylesheet(): Plugin {
  return {
    name: "halvane-inline-entry-css",
    apply: "build",
    enforce: "post",
    generateBundle(_, bundle) {
      const html = Object.values(bundle).find((f) => f.type === "asset" && f.fileName === "index.html");
      if (!html || html.type !== "asset") return;
      let text = String(html.source);
      for (const [fileName, file] of Object.entries(bundle)) {
        if (file.type !== "asset" || !fileName.endsWith(".css")) continue;
        const link = new RegExp(`<link rel="stylesheet"[^>]*href="\\./${fileName.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}"[^>]*>`);
        if (!link.test(text)) continue;
        const css = String(file.source);
        if (css.includes("</style")) this.error(`${fileName} cannot be inlined: it contains "</style"`);
        text = text.replace(link, () => `<style>${css}</style>`);
        delete bundle[fileName];
      }
      html.source = text;
    },
  };
}

// The build output in dist/ is packed into the program at build time; the
// shell serves it from its own URI scheme, so every URL stays relative.
// Under vitest, the icon library's entry for Node is its CommonJS build, which
// would load React through require() past the aliases: its ES module build
// goes through them, as in the page.
const testAliases = [{ find: /^lucide-react$/, replacement: fileURLToPath(new URL("./node_modules/lucide-react/dist/esm/lucide-react.mjs", import.meta.url)) }];

export default defineConfig(({ mode }) => ({
  base: "./",
  plugins: [react(), tailwindcss(), inlineEntryStylesheet()],
  define: {
    __HALVANE_PAGE_SETTINGS__: JSON.stringify(pageSettings()),
    __HALVANE_VERSION__: JSON.stringify(programVersion()),
  },
  resolve: {
    alias: [{ find: "@", replacement: fileURLToPath(new URL("./src", import.meta.url)) }, ...(mode === "test" ? testAliases : []), ...preactAliases],
  },
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "safari16",
    sourcemap: false,
    chunkSizeWarningLimit: 2000,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // Libraries written against React's API go through the Preact aliases
    // above as in the build (left to Node, they would load React itself).
    server: { deps: { inline: ["sonner", "lucide-react", "@tanstack/react-virtual", "zustand", "@testing-library/preact"] } },
    // The machine is shared: a test that renders many frames may take a while.
    testTimeout: 30000,
  },
}));

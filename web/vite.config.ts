import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
// @ts-expect-error plain module shared with the test server
import { PAGE_POLICY } from "./scripts/policy.mjs";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// Fonts each page preloads so that no window draws its first text in a fallback face.
const PRELOADS: Record<string, string[]> = {
  "index.html": [
    "instrument-sans-latin-wght-normal",
    "inter-cyrillic-wght-normal",
    "literata-latin-wght-normal",
    "literata-cyrillic-wght-normal",
  ],
  "settings.html": ["instrument-sans-latin-wght-normal", "inter-cyrillic-wght-normal"],
  "reader.html": ["instrument-sans-latin-wght-normal", "inter-cyrillic-wght-normal"],
};

const TAG = /<(script|link)\b[^>]*>(\s*<\/script>)?\s*/g;

// Rewrites each page's head into one fixed order: policy, charset, viewport, title,
// font preloads, the module entry, module preloads, then style sheets (global first).
function pageHead(): Plugin {
  return {
    name: "zb-page-head",
    enforce: "post",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        const page = ctx.filename.split(/[\\/]/).pop()!;
        html = html.replace("%ZB_PAGE_POLICY%", PAGE_POLICY);
        if (!ctx.bundle) return html;
        const tags = html.match(TAG) ?? [];
        let entry = "";
        const preloads: string[] = [];
        const sheets: string[] = [];
        for (const raw of tags) {
          const tag = raw.trim();
          if (tag.startsWith("<script")) {
            if (!/type="module"/.test(tag) || !/\ssrc=/.test(tag)) throw new Error(`${page}: inline script`);
            if (entry) throw new Error(`${page}: more than one entry script`);
            entry = tag;
          } else if (/rel="modulepreload"/.test(tag)) preloads.push(tag);
          else if (/rel="stylesheet"/.test(tag)) sheets.push(tag);
        }
        sheets.sort((a, b) => Number(!/\/global-/.test(a)) - Number(!/\/global-/.test(b)));
        const files = Object.keys(ctx.bundle).filter((f) => f.endsWith(".woff2"));
        const fonts = (PRELOADS[page] ?? []).map((face) => {
          const file = files.find((f) => f.startsWith(`assets/${face}-`) && /-[A-Za-z0-9_-]{8}\.woff2$/.test(f));
          if (!file) throw new Error(`${page}: font ${face} is not in the build`);
          return `<link rel="preload" href="/${file}" as="font" type="font/woff2" crossorigin>`;
        });
        const head = html.match(/<head>([\s\S]*?)<\/head>/)![1].replace(TAG, "");
        const lines = head
          .split("\n")
          .map((l) => l.trim())
          .filter(Boolean);
        const out = [...lines, ...fonts, entry, ...preloads, ...sheets].map((l) => `    ${l}`).join("\n");
        return html.replace(/<head>[\s\S]*?<\/head>/, `<head>\n${out}\n  </head>`);
      },
    },
  };
}

export default defineConfig({
  root: here("./pages"),
  base: "/",
  publicDir: false,
  plugins: [react(), tailwindcss(), pageHead()],
  build: {
    outDir: here("./dist"),
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        index: here("./pages/index.html"),
        settings: here("./pages/settings.html"),
        reader: here("./pages/reader.html"),
      },
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
        codeSplitting: {
          groups: [
            { name: "global", test: /src[\\/]styles[\\/]global\.css/, priority: 3 },
            { name: "react", test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/, priority: 2 },
          ],
        },
      },
    },
  },
  server: { port: 1420, strictPort: true },
  preview: { port: 4173, strictPort: true },
});

// Serves web/dist on the loopback address the way the shell serves its asset table:
// the same fallbacks, content types and the production policy with script hashes.
import { createServer } from "node:http";
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { shellPolicy } from "./policy.mjs";

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".png": "image/png",
  ".webp": "image/webp",
};

function walk(dir, root, out) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path, root, out);
    else out.set("/" + relative(root, path).split("\\").join("/"), readFileSync(path));
  }
  return out;
}

export function loadAssets(dist) {
  const assets = walk(dist, dist, new Map());
  const hashes = [...assets]
    .filter(([path]) => path.endsWith(".js"))
    .map(([, bytes]) => `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`);
  return { assets, hashes: [...new Set(hashes)].sort() };
}

function lookup(assets, rawPath) {
  let path = rawPath.split("?")[0];
  if (path.endsWith("/")) path = path.slice(0, -1);
  try {
    path = decodeURIComponent(path);
  } catch {
    path = "";
  }
  if (path.startsWith("/")) path = path.slice(1);
  if (path === "") path = "index.html";
  for (const key of [`/${path}`, `/${path}.html`, `/${path}/index.html`, "/index.html"]) {
    if (assets.has(key)) return key;
  }
  return null;
}

export function startServer(dist, port = 0) {
  const { assets, hashes } = loadAssets(dist);
  const policy = shellPolicy("zolva", hashes);
  const server = createServer((req, res) => {
    const key = lookup(assets, req.url ?? "/");
    if (!key) {
      res.writeHead(404).end();
      return;
    }
    const ext = key.slice(key.lastIndexOf("."));
    const headers = { "content-type": TYPES[ext] ?? "application/octet-stream", "cache-control": "no-store" };
    if (ext === ".html") headers["content-security-policy"] = policy;
    res.writeHead(200, headers).end(assets.get(key));
  });
  return new Promise((resolve) => {
    server.listen(port, "127.0.0.1", () => {
      const { port: bound } = server.address();
      resolve({ server, origin: `http://127.0.0.1:${bound}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dist = fileURLToPath(new URL("../dist", import.meta.url));
  const { origin } = await startServer(dist, Number(process.argv[2] ?? 4173));
  console.log(`serving ${dist} at ${origin}`);
}

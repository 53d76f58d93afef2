// Runs every front-end test: unit tests, the catalogue checker, then the browser tests
// against a fresh build.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const web = fileURLToPath(new URL("..", import.meta.url));

function newest(dir) {
  let time = 0;
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const info = statSync(path);
    time = Math.max(time, info.isDirectory() ? newest(path) : info.mtimeMs);
  }
  return time;
}

function stale() {
  const page = join(web, "dist", "index.html");
  if (!existsSync(page)) return true;
  const built = statSync(page).mtimeMs;
  const inputs = ["src", "pages", "images", "vite.config.ts", "package-lock.json"].map((p) => join(web, p));
  return inputs.some((p) => existsSync(p) && (statSync(p).isDirectory() ? newest(p) : statSync(p).mtimeMs) > built);
}

function run(label, command, args) {
  console.log(`\n== ${label}`);
  const result = spawnSync(command, args, { cwd: web, stdio: "inherit" });
  if (result.status !== 0) {
    console.error(`${label} failed`);
    process.exit(result.status ?? 1);
  }
}

run("unit tests", "npx", ["vitest", "run"]);
run("catalogue check", "node", ["scripts/check-catalogues.mjs"]);
if (stale()) run("build", "npm", ["run", "build"]);
run("browser tests", "node", ["--test", "--test-concurrency=1", "tests/browser/"]);

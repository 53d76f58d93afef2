// Shared set-up of the browser tests: Debian's chromium driven by playwright-core
// against the built pages, served on the loopback address with the shell's policy.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startServer } from "../../scripts/serve.mjs";

const web = fileURLToPath(new URL("../..", import.meta.url));
export const shots = `${web}test-results/`;

function chromiumPath() {
  if (process.env.ZB_CHROMIUM) return process.env.ZB_CHROMIUM;
  return execFileSync("which", ["chromium"], { encoding: "utf8" }).trim();
}

const FLAGS = [
  "--headless",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** Starts the server and the browser once per test file. */
export async function openBrowser() {
  mkdirSync(shots, { recursive: true });
  const site = await startServer(`${web}dist`);
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: FLAGS });
  return {
    origin: site.origin,
    browser,
    async close() {
      await browser.close();
      await site.close();
    },
  };
}

/** A page that records every console error, uncaught error and refused load. */
export async function openPage(env, path, { viewport = { width: 1200, height: 800 }, storage, colorScheme, reducedMotion = "reduce" } = {}) {
  const context = await env.browser.newContext({ viewport, colorScheme, reducedMotion });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("requestfailed", (r) => {
    if (!/ERR_ABORTED/.test(r.failure()?.errorText ?? "")) problems.push(`failed ${r.url()}`);
  });
  if (storage) {
    await page.goto(`${env.origin}/404-blank`);
    await page.evaluate((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  await page.goto(env.origin + path);
  return { page, problems, close: () => context.close() };
}

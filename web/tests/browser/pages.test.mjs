import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, openPage, shots } from "./harness.mjs";

let env;
before(async () => (env = await openBrowser()));
after(async () => env.close());

test("the three pages boot in demo mode without a policy violation", async () => {
  for (const [path, title] of [
    ["/", "Zolva Dediv"],
    ["/settings", "Settings"],
    ["/reader.html", "Zolva Dediv Reader"],
  ]) {
    const { page, problems, close } = await openPage(env, path);
    assert.equal(await page.title(), title);
    await page.locator("#root > *").first().waitFor();
    await page.evaluate(() => document.fonts.ready);
    assert.deepEqual(problems, [], `${path}: ${problems.join("\n")}`);
    await close();
  }
});

test("the main page opens the demo library through the runtime", async () => {
  const { page, problems, close } = await openPage(env, "/index.html");
  await page.getByRole("listbox", { name: "Dediv" }).waitFor();
  await page.screenshot({ path: `${shots}main-page.png` });
  assert.deepEqual(problems, []);
  await close();
});

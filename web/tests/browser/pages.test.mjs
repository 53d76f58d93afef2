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

test("the main page asks the application facts through the runtime", async () => {
  const { page, problems, close } = await openPage(env, "/index.html");
  await page.getByText("version 2.4.0").waitFor();
  await page.screenshot({ path: `${shots}main-page.png` });
  assert.deepEqual(problems, []);
  await close();
});

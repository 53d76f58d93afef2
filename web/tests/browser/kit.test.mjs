import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, openPage, shots } from "./harness.mjs";

let env;
before(async () => (env = await openBrowser()));
after(async () => env.close());

const prefs = (theme, uiScale) => ({ "zolvabooks.prefs": JSON.stringify({ theme, uiScale }) });

test("the kit renders in light and dark at the three scales without a policy violation", async () => {
  for (const theme of ["light", "dark"]) {
    for (const scale of ["compact", "normal", "large"]) {
      const { page, problems, close } = await openPage(env, "/?kit", { storage: prefs(theme, scale) });
      await page.getByTestId("kit").waitFor();
      await page.evaluate(() => document.fonts.ready);
      const root = await page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.dataset.scale]);
      assert.deepEqual(root, [theme, scale]);
      const paper = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(paper, theme === "dark" ? "rgb(30, 27, 22)" : "rgb(227, 226, 221)");
      await page.screenshot({ path: `${shots}kit-${theme}-${scale}.png`, fullPage: false });
      assert.deepEqual(problems.filter((p) => !p.includes("data:image/png;base64,broken")), []);
      await close();
    }
  }
});

test("dialogs trap the focus, stack, close one at a time and give the focus back", async () => {
  const { page, close } = await openPage(env, "/?kit");
  const opener = page.getByRole("button", { name: "Open dialog" });
  await opener.focus();
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Edit details" });
  await dialog.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Dialog title");
  for (let i = 0; i < 8; i++) await page.keyboard.press("Tab");
  assert.ok(await page.evaluate(() => !!document.activeElement?.closest(".dialog")), "focus stays inside the dialog");
  await page.keyboard.press("Shift+Tab");
  assert.ok(await page.evaluate(() => !!document.activeElement?.closest(".dialog")));
  await page.screenshot({ path: `${shots}kit-dialog.png` });

  await dialog.getByRole("button", { name: "Another" }).click();
  const second = page.getByRole("dialog", { name: "Second" });
  await second.waitFor();
  assert.equal(await page.locator(".scrim.nested").count(), 1);
  await page.keyboard.press("Escape");
  await second.waitFor({ state: "detached" });
  assert.equal(await dialog.isVisible(), true);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Open dialog");
  await close();
});

test("a confirmation starts on its keep button and Escape keeps", async () => {
  const { page, close } = await openPage(env, "/?kit");
  await page.getByRole("button", { name: "Confirm" }).click();
  const dialog = page.getByRole("alertdialog", { name: "Delete 3 books?" });
  await dialog.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Keep");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await close();
});

test("menus: keyboard, submenus, shortcuts, and the trigger closes without reopening", async () => {
  const { page, close } = await openPage(env, "/?kit", { viewport: { width: 900, height: 700 } });
  const trigger = page.getByRole("button", { name: "Menu", exact: true });
  await trigger.click();
  const menu = page.getByRole("menu", { name: "View options" });
  await menu.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("role")), "menuitemradio");
  await page.keyboard.press("End");
  assert.match(await page.evaluate(() => document.activeElement?.textContent), /Unavailable/);
  await page.keyboard.press("ArrowDown");
  assert.match(await page.evaluate(() => document.activeElement?.textContent), /Grid/);
  await page.screenshot({ path: `${shots}kit-menu.png` });
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowRight");
  const sub = page.getByRole("menu", { name: "Sort by" });
  await sub.waitFor();
  await page.keyboard.press("ArrowLeft");
  await sub.waitFor({ state: "detached" });
  assert.match(await page.evaluate(() => document.activeElement?.textContent), /Sort by/);
  await page.keyboard.press("ArrowRight");
  await sub.waitFor();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await menu.waitFor({ state: "detached" });
  assert.equal(await page.getByTestId("picked").textContent(), "author");

  await trigger.click();
  await menu.waitFor();
  await page.keyboard.press("Control+2");
  await menu.waitFor({ state: "detached" });
  await trigger.click();
  await menu.waitFor();
  await trigger.click();
  await page.waitForTimeout(200);
  assert.equal(await menu.count(), 0, "pressing the trigger of an open menu closes it for good");
  await close();
});

test("a menu opened near the bottom edge opens above its trigger", async () => {
  const { page, close } = await openPage(env, "/?kit", { viewport: { width: 900, height: 700 } });
  const trigger = page.getByRole("button", { name: "Menu", exact: true });
  await trigger.evaluate((el) => el.scrollIntoView({ block: "end" }));
  await page.evaluate(() => {
    const g = document.querySelector(".kit-gallery");
    g.scrollTop = g.scrollHeight;
  });
  await trigger.click();
  const menu = page.getByRole("menu", { name: "View options" });
  await menu.waitFor();
  const [m, t] = await Promise.all([menu.boundingBox(), trigger.boundingBox()]);
  assert.equal(await menu.getAttribute("data-side"), "above");
  assert.ok(m.y + m.height <= t.y, "menu bottom above the trigger");
  await close();
});

test("toasts: at most three, the action runs, a toast rises above an open dialog", async () => {
  const { page, close } = await openPage(env, "/?kit");
  const toastButton = page.getByRole("button", { name: "Toast", exact: true });
  for (let i = 0; i < 4; i++) await toastButton.click();
  await page.waitForFunction(() => document.querySelectorAll(".toast").length === 3, null, { timeout: 3000 });
  assert.equal(await page.locator(".toast:not(.is-leaving)").count(), 3);
  await page.locator(".toast").last().getByRole("button", { name: "Undo" }).click();
  assert.equal(await page.getByTestId("picked").textContent(), "undone");
  await page.getByRole("button", { name: "Error toast" }).click();
  await page.getByRole("alert").filter({ hasText: "The disk is full" }).waitFor();

  await page.getByRole("button", { name: "Open dialog" }).click();
  await page.getByRole("button", { name: "Toast here" }).click();
  await page.getByText("Saved a draft.").waitFor();
  // The stack moves into the dialog's top layer on the next frame.
  await page.waitForFunction(() => {
    const stack = document.querySelector(".toast-stack");
    return !!stack?.closest("dialog[open]") && stack.matches(":popover-open");
  }, null, { timeout: 2000 });
  await page.screenshot({ path: `${shots}kit-dialog-toast.png` });
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.querySelector(".toast-stack")?.closest("dialog"), null, { timeout: 3000 });
  await close();
});

test("disabled buttons stay focusable and do nothing; the context menu shows only over text places", async () => {
  const { page, close } = await openPage(env, "/?kit");
  const disabled = page.getByTestId("disabled-button");
  await disabled.focus();
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "disabled-button");
  await disabled.click({ force: true });
  assert.equal(await page.getByTestId("picked").textContent(), "");
  const prevented = await page.evaluate(() => {
    const fire = (el) => {
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    };
    return [fire(document.querySelector("h2")), fire(document.querySelector("input"))];
  });
  assert.deepEqual(prevented, [true, false]);
  await close();
});

test("the star rating follows its keys", async () => {
  const { page, close } = await openPage(env, "/?kit");
  const rating = page.getByTestId("rating");
  await page.getByRole("radiogroup", { name: "Rating" }).getByRole("radio", { checked: true }).focus();
  await page.keyboard.press("ArrowRight");
  assert.equal(await rating.textContent(), "9");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  assert.equal(await rating.textContent(), "10");
  await page.keyboard.press("Shift+ArrowLeft");
  assert.equal(await rating.textContent(), "9");
  await page.keyboard.press("0");
  assert.equal(await rating.textContent(), "none");
  await page.keyboard.press("3");
  assert.equal(await rating.textContent(), "6");
  await close();
});

test("caption buttons draw on request and take no pointer input", async () => {
  const { page, problems, close } = await openPage(env, "/?kit&chrome");
  const group = page.getByRole("group", { name: "Window controls" });
  await group.waitFor();
  const box = await group.boundingBox();
  assert.deepEqual([Math.round(box.width), Math.round(box.height)], [138, 32]);
  assert.equal(await group.evaluate((el) => getComputedStyle(el).pointerEvents), "none");
  assert.equal(await page.locator(".caption-btn.close[data-hover]").count(), 1);
  await page.getByRole("button", { name: "Open dialog" }).click();
  await page.waitForFunction(() => document.querySelector(".caption-buttons")?.matches(":popover-open"), null, { timeout: 3000 });
  const raised = await page.locator(".caption-buttons").evaluate((el) => [el.matches(":popover-open"), el.getAttribute("aria-hidden"), el.hasAttribute("inert")]);
  assert.deepEqual(raised, [true, "true", true]);
  assert.deepEqual(problems, []);
  await close();
});

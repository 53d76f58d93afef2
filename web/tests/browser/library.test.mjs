// The main window in demo mode: the four list layouts, search, filters, sort, selection,
// the change sequence, the library gate and the 100 000-book list.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, openPage, shots } from "./harness.mjs";

let env;
before(async () => (env = await openBrowser()));
after(async () => env.close());

const storageFor = ({ theme = "light", mode, view } = {}) => ({
  "zolvabooks.prefs": JSON.stringify({ theme }),
  ...(mode ? { "zolvabooks.library.modes": JSON.stringify({ "demo-library:book": mode }) } : {}),
  ...(view ? { "zolvabooks.library.view": JSON.stringify({ sortV: 2, ...view }) } : {}),
});

async function library(path = "/", options = {}) {
  const opened = await openPage(env, path, { viewport: { width: 1280, height: 800 }, ...options });
  await opened.page.getByRole("listbox", { name: "Dediv" }).or(opened.page.getByRole("tree", { name: "Folders" })).waitFor();
  return opened;
}

const statusLine = async (page) => (await page.locator(".status-line").textContent()).replace(/\s+/g, " ").trim();
const countText = (page) => page.locator(".scope-count").innerText();

test("the four layouts draw the books, light and dark", async () => {
  for (const theme of ["light", "dark"]) {
    for (const mode of ["grid", "shelf", "list", "tree"]) {
      const { page, problems, close } = await library("/", { storage: storageFor({ theme, mode }) });
      await page.evaluate(() => document.fonts.ready);
      if (mode === "tree") {
        await page.locator(".tree-row.is-book").first().waitFor();
      } else {
        await page.locator(".book[data-book]").first().waitFor();
        await page.locator(".cover-frame[data-ready]").first().waitFor();
      }
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      await page.screenshot({ path: `${shots}library-${mode}-${theme}.png` });
      assert.deepEqual(problems, [], `${mode} ${theme}: ${problems.join("\n")}`);
      await close();
    }
  }
});

test("the side bar's theme button turns the window dark and back without losing it", async () => {
  // No theme chosen yet: the window follows the system's until the button sets one.
  const { "zolvabooks.prefs": _, ...storage } = storageFor({ mode: "grid" });
  const { page, problems, close } = await library("/", { storage });
  await page.locator(".book[data-book]").first().waitFor();
  for (const [button, theme] of [["Dark theme", "dark"], ["Light theme", "light"]]) {
    await page.getByRole("button", { name: button }).click();
    await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
    await page.getByRole("listbox", { name: "Dediv" }).waitFor();
    await page.locator(".book[data-book]").first().waitFor();
  }
  assert.deepEqual(problems, [], problems.join("\n"));
  await close();
});

test("search, a filter chip and the sort change the list as the back end answers", async () => {
  const { page, close } = await library("/", { storage: storageFor({ mode: "list" }) });
  assert.match(await countText(page), /^180 books$/);
  const search = page.getByRole("searchbox", { name: "Search" });
  await search.fill("sherlock");
  await page.getByRole("heading", { name: /results for “sherlock”/ }).waitFor();
  assert.equal(await page.locator(".book[data-book]").count(), 7);
  await search.press("Escape");
  await page.getByRole("heading", { name: "All books" }).waitFor();

  await page.keyboard.press("Control+Shift+F");
  const filter = page.getByRole("dialog", { name: "Filter" });
  await filter.waitFor();
  await filter.getByRole("tab", { name: /Format/ }).click();
  await filter.getByRole("checkbox", { name: /PDF/ }).click();
  await filter.getByRole("button", { name: "Done" }).click();
  await page.getByRole("button", { name: "Remove filter Format: PDF" }).waitFor();
  await page.waitForFunction(() => document.querySelector(".scope-count")?.textContent !== "180 books");
  const formats = await page.locator(".book[data-book] .col-formats").allInnerTexts();
  assert.ok(formats.length > 0 && formats.every((f) => f.includes("PDF")), formats.join("|"));

  await page.getByRole("button", { name: /^Sort: / }).click();
  await page.getByRole("menuitemradio", { name: "Title" }).click();
  await page.getByRole("button", { name: "Sort: Title" }).waitFor();
  await page.waitForFunction(() => {
    const titles = [...document.querySelectorAll(".book[data-book] .book-title")].map((e) => e.textContent);
    return titles.length > 1 && titles.every((t, i) => i === 0 || titles[i - 1].localeCompare(t) <= 0 || /^The /.test(titles[i - 1]) || /^The /.test(t));
  });
  await page.getByRole("button", { name: "Remove filter Format: PDF" }).click();
  await page.waitForFunction(() => document.querySelector(".scope-count")?.textContent === "180 books");
  await close();
});

test("selection: click, range, all with exclusions, and the status line", async () => {
  const { page, close } = await library("/", { storage: storageFor({ mode: "list" }) });
  const rows = page.locator(".book[data-book]");
  await rows.nth(2).click();
  assert.match(await statusLine(page), /^1 selected · Emma/);
  await rows.nth(6).click({ modifiers: ["Shift"] });
  assert.match(await statusLine(page), /^5 selected/);
  await rows.nth(9).click({ modifiers: ["Control"] });
  assert.match(await statusLine(page), /^6 selected/);
  assert.equal(await page.locator(".book[aria-selected='true']").count(), 6);
  await page.keyboard.press("Control+a");
  await page.getByText("180 selected (all in this filter)").waitFor();
  await rows.nth(0).click({ modifiers: ["Control"] });
  await rows.nth(1).click({ modifiers: ["Control"] });
  await page.getByText("178 selected (all in this filter)").waitFor();
  await page.getByRole("button", { name: "Select all 180 in this filter" }).click();
  await page.getByText("180 selected (all in this filter)").waitFor();
  await page.keyboard.press("Escape");
  assert.match(await statusLine(page), /^180 zerez$/);
  await close();
});

test("additions in sequence offer the new books; a gap rereads the list", async () => {
  const { page, close } = await library("/", { storage: storageFor({ mode: "grid" }) });
  await page.evaluate(() => window.__zbDemo.addBooks(3));
  await page.getByRole("button", { name: /3 new · Show/ }).waitFor();
  assert.match(await countText(page), /^180 books$/, "additions alone do not reread the list");
  await page.evaluate(() => window.__zbDemo.addBooks(2));
  const marker = page.getByRole("button", { name: /5 new · Show/ });
  await marker.waitFor();
  await marker.click();
  await page.waitForFunction(() => document.querySelector(".scope-count")?.textContent === "185 books");
  assert.equal(await page.getByRole("button", { name: /new · Show/ }).count(), 0);

  await page.evaluate(() => window.__zbDemo.addBooks(1));
  await page.getByRole("button", { name: /1 new · Show/ }).waitFor();
  await page.evaluate(() => window.__zbDemo.skipSequence());
  await page.waitForFunction(() => document.querySelector(".scope-count")?.textContent === "186 books");
  assert.equal(await page.getByRole("button", { name: /new · Show/ }).count(), 0);
  await close();
});

test("moving to the Trash shows an undo toast that brings the book back", async () => {
  const { page, close } = await library("/", { storage: storageFor({ mode: "list" }) });
  await page.locator(".book[data-book]").nth(1).click();
  await page.keyboard.press("Delete");
  const toast = page.getByRole("status").filter({ hasText: "“Sense and Sensibility” moved to Trash" });
  await toast.waitFor();
  await page.waitForFunction(() => document.querySelector(".scope-count")?.textContent === "179 books");
  await toast.getByRole("button", { name: "Undo" }).click();
  await page.getByText("1 book back from the Trash").waitFor();
  await page.waitForFunction(() => document.querySelector(".scope-count")?.textContent === "180 books");
  await close();
});

test("the gate: a locked library opens read-only with its notice", async () => {
  const { page, problems, close } = await openPage(env, "/?demo-gate=locked");
  await page.getByRole("heading", { name: "This library is open on Study-PC" }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Try againLook for the library again");
  await page.getByRole("button", { name: /Open read-only/ }).click();
  await page.getByText("Opened read-only: the library is open on Study-PC.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Add books" }).count(), 0);
  assert.deepEqual(problems, []);
  await close();
});

test("an empty library greets with the welcome screen; Start empty goes to the library", async () => {
  const { page, close } = await openPage(env, "/?demo-gate=empty");
  await page.getByRole("heading", { name: "Your books, in a folder you own" }).waitFor();
  await page.keyboard.press("ArrowRight");
  await page.getByRole("heading", { name: "Send them to your e-reader" }).waitFor();
  await page.getByRole("button", { name: "Skip" }).click();
  await page.getByRole("button", { name: /Start empty/ }).click();
  await page.getByText("Your library is empty").waitFor();
  await close();
});

test("a 100 000-book library scrolls to its end with a small page of rows drawn", async () => {
  const { page, problems, close } = await library("/?demo-library=big", { storage: storageFor({ mode: "grid" }) });
  await page.waitForFunction(() => /^(99|100),\d{3} books$/.test(document.querySelector(".scope-count")?.textContent ?? ""));
  const box = page.getByRole("listbox", { name: "Dediv" });
  await box.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await page.waitForFunction(() => {
    const cards = [...document.querySelectorAll(".book[data-book]")];
    return cards.some((c) => Number(c.dataset.index) > 99_990);
  });
  const drawn = await page.locator(".book").count();
  assert.ok(drawn < 200, `${drawn} cards drawn`);
  await box.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
  await page.waitForFunction(() => [...document.querySelectorAll(".book[data-book]")].some((c) => Math.abs(Number(c.dataset.index) - 50_000) < 200));
  assert.deepEqual(problems, []);
  await close();
});

test("pictures arriving while the list scrolls show at once, and fade again once it rests", async () => {
  const { page, problems, close } = await library("/?demo-library=big", { storage: storageFor({ mode: "grid" }), reducedMotion: "no-preference" });
  await page.locator(".cover-frame img").first().waitFor();
  const fade = () => page.evaluate(() => getComputedStyle(document.querySelector(".book-list .cover-frame img")).transitionDuration);
  const resting = await fade();
  assert.notEqual(resting, "0s");
  const during = await page.evaluate(
    () =>
      new Promise((done) => {
        const box = document.querySelector(".book-list");
        let n = 0;
        requestAnimationFrame(function step() {
          box.scrollTop += 300;
          if (++n < 20) return requestAnimationFrame(step);
          done({ scrolling: box.classList.contains("is-scrolling"), fade: getComputedStyle(box.querySelector(".cover-frame img")).transitionDuration });
        });
      }),
  );
  assert.deepEqual(during, { scrolling: true, fade: "0s" });
  await page.waitForFunction(() => !document.querySelector(".book-list").classList.contains("is-scrolling"));
  assert.equal(await fade(), resting);
  assert.deepEqual(problems, []);
  await close();
});

test("keys: arrows move and select, a letter starts a search, F6 cycles the regions, the book menu opens", async () => {
  const { page, close } = await library("/", { storage: storageFor({ mode: "grid" }) });
  const focused = () => page.evaluate(() => document.activeElement?.closest("[data-index]")?.getAttribute("data-index") ?? document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName);
  await page.locator(".book[data-index='0']").click();
  await page.keyboard.press("ArrowRight");
  assert.equal(await focused(), "1");
  assert.match(await statusLine(page), /^1 selected · Sense and Sensibility/);
  await page.keyboard.press("Shift+ArrowRight");
  await page.keyboard.press("Shift+ArrowDown");
  const cols = await page.evaluate(() => Number(getComputedStyle(document.querySelector(".book-list")).getPropertyValue("--cols")));
  assert.equal(await focused(), String(2 + cols));
  assert.match(await statusLine(page), new RegExp(`^${cols + 2} selected`), "the range from the anchor at book 1");
  await page.keyboard.press("End");
  await page.waitForFunction(() => document.activeElement?.closest("[data-index]")?.getAttribute("data-index") === "179");
  await page.keyboard.press("Home");
  await page.waitForFunction(() => document.activeElement?.closest("[data-index]")?.getAttribute("data-index") === "0");

  await page.keyboard.press("d");
  const search = page.getByRole("searchbox", { name: "Search" });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("type")), "search");
  assert.equal(await search.inputValue(), "d");
  await page.keyboard.type("racula");
  await page.getByRole("heading", { name: "1 result for “dracula”" }).waitFor();
  await page.keyboard.press("F6");
  assert.equal(await focused(), "0");
  await page.keyboard.press("Shift+F6");
  assert.equal(await page.evaluate(() => !!document.activeElement?.closest("[role='toolbar']")), true);
  await search.focus();
  await page.keyboard.press("Escape");
  assert.equal(await search.inputValue(), "");

  await page.locator(".book[data-index='2']").click({ button: "right" });
  const menu = page.getByRole("menu", { name: "Book actions" });
  await menu.waitFor();
  for (const item of ["Open book", "Book details", "Add to favorites", "Mark as", "Move to Trash"]) assert.equal(await menu.getByRole("menuitem", { name: new RegExp(`^${item}`) }).count(), 1, item);
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  await close();
});

test("pointer: two books dragged onto the Trash, a book dragged to a new place, a rubber band", async () => {
  const { page, close } = await library("/", { storage: storageFor({ mode: "grid" }) });
  const card = (i) => page.locator(`.book[data-index='${i}']`);
  const centre = async (locator) => {
    const b = await locator.boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 3 };
  };
  const drag = async (from, to) => {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let k = 1; k <= 8; k++) await page.mouse.move(from.x + ((to.x - from.x) * k) / 8, from.y + ((to.y - from.y) * k) / 8);
    await page.mouse.up();
  };

  const titleAt = (i) => card(i).getAttribute("aria-label");
  const first = await titleAt(0);
  const second = await titleAt(1);
  const landing = await card(3).boundingBox();
  await drag(await centre(card(0)), { x: landing.x + 4, y: landing.y + landing.height / 3 });
  await page.waitForFunction((t) => document.querySelector(".book[data-index='2']")?.getAttribute("aria-label") === t, first);
  assert.equal(await titleAt(0), second);

  await card(4).click();
  await card(5).click({ modifiers: ["Control"] });
  await drag(await centre(card(5)), await centre(page.getByRole("button", { name: /^Trash/ })));
  await page.getByRole("status").filter({ hasText: "2 books moved to Trash" }).getByRole("button", { name: "Undo" }).waitFor();
  await page.waitForFunction(() => document.querySelector(".scope-count")?.textContent === "178 books");

  const a = await card(0).boundingBox();
  const c = await card(2).boundingBox();
  await page.mouse.move(a.x - 10, a.y + 20);
  await page.mouse.down();
  await page.mouse.move(a.x + 20, a.y + 40);
  await page.mouse.move(c.x + 20, c.y + 60);
  await page.mouse.up();
  assert.match(await statusLine(page), /^3 selected/);
  await close();
});

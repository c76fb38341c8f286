// Keyboard use and narrow windows in the product build, driven by xdotool: whether
// the engine draws a focus ring, where the keyboard focus lands after a dialog, what a
// narrow window cuts off and where the web view's folder picker opens depend on the
// real window. The places to click and the looks to wait for are measured in the
// automation build first, on the same session, in the same order of steps.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, test } from "node:test";

import {
  chooseInNativeChooser,
  clickAt,
  crop,
  differingPixels,
  go,
  pageTop,
  paths,
  rectOf,
  run,
  signIn,
  sleep,
  startDevService,
  startEmptyService,
  startFreshApp,
  startProduct,
  waitForLook,
  waitForText,
  waitForWindow,
  xdotool,
} from "./harness.mjs";

// HFX_E2E_SHOTS keeps the pictures after the run.
const shots = process.env.HFX_E2E_SHOTS ?? path.join(process.env.HFX_E2E_WORK, "keyboard-shots");
mkdirSync(shots, { recursive: true });
const shot = (name) => path.join(shots, `${name}.png`);

let service;
let browser;
let product;

afterEach(async () => {
  await browser?.deleteSession().catch(() => {});
  browser = undefined;
  await product?.stop();
  product = undefined;
  await service?.stop();
  service = undefined;
});

// Room around a control for its focus ring.
const RING = 4;

// In the automation build: what Tab reaches in the open dialog, in document order,
// each box widened by the ring's room.
const dialogControls = (browser) =>
  browser.execute((ring) => {
    const selector =
      'a[href], button:not([disabled]), input:not([disabled]):not([type=hidden]), select:not([disabled]), textarea:not([disabled]), [tabindex]';
    const dialog = document.querySelector('[role="dialog"]');
    return [...dialog.querySelectorAll(selector)]
      .filter((e) => e.tabIndex >= 0 && e.getClientRects().length > 0)
      .map((e) => {
        const r = e.getBoundingClientRect();
        return {
          name: e.getAttribute("aria-label") || e.id || e.textContent.trim(),
          x: Math.round(r.x) - ring,
          y: Math.round(r.y) - ring,
          width: Math.round(r.width) + 2 * ring,
          height: Math.round(r.height) + 2 * ring,
        };
      });
  }, RING);

const byName = (controls, name) => {
  const index = controls.findIndex((c) => c.name === name);
  assert.ok(index >= 0, `no control ${name} in ${controls.map((c) => c.name).join(", ")}`);
  return index;
};

async function key(wid, ...keys) {
  await xdotool("windowfocus", "--sync", wid);
  for (const k of keys) {
    await xdotool("key", "--clearmodifiers", k);
    await sleep(150);
  }
}

// Keeps the pointer off every control, so that no hover look is taken for a ring.
async function pointerAway(wid) {
  await xdotool("mousemove", "--window", wid, "2", "2");
}

// In the product, with a dialog just opened by a click: each control the keyboard
// reaches looks different from how it looked before (its ring). Shift+Tab from the
// dialog itself goes to the last control, Tab from there comes round to the first,
// then walks the others in order, and Shift+Tab from the first goes back to the last.
async function assertRings(wid, controls, label) {
  const rest = [];
  for (const [i, c] of controls.entries()) rest.push(await crop(wid, c, shot(`${label}-${i}-rest`)));
  const missing = [];
  const step = async (keyName, i, what) => {
    await key(wid, keyName);
    // A ring around the box: at least a line along half of its edge, drawn within 5 s (the
    // window draws late on a loaded machine).
    const ring = controls[i].width + controls[i].height;
    const until = Date.now() + 5000;
    let differing;
    do {
      await sleep(300);
      differing = await differingPixels(rest[i], await crop(wid, controls[i], shot(`${label}-${i}-${what}`)));
    } while (differing < ring && Date.now() < until);
    if (!(differing >= ring)) missing.push(`${controls[i].name} after ${what} (${differing} px)`);
  };
  const last = controls.length - 1;
  await step("shift+Tab", last, "shift-tab-from-dialog");
  await step("Tab", 0, "tab-round");
  for (let i = 1; i < controls.length; i++) await step("Tab", i, "tab");
  await step("Tab", 0, "tab-round-again");
  await step("shift+Tab", last, "shift-tab-round");
  assert.deepEqual(missing, [], `${label}: controls reached by the keyboard without a visible ring`);
}

// Waits until no toast is left, so that the next pictures hold none.
async function noToasts(browser) {
  await browser.waitUntil(async () => (await browser.$$("[data-sonner-toast]")).length === 0, {
    timeout: 15000,
    timeoutMsg: "a toast never went away",
  });
}

// Waits until a freshly opened dialog shows its lists.
async function dialogSettled(browser, selects) {
  const dialog = await browser.$('[role="dialog"]');
  await dialog.waitForDisplayed({ timeout: 10000 });
  for (const id of selects) {
    await browser.waitUntil(() => browser.execute((s) => document.querySelectorAll(`${s} option`).length > 1, id), {
      timeout: 15000,
      timeoutMsg: `${id} never listed its choices`,
    });
  }
  await sleep(500);
  return rectOf(browser, '[role="dialog"]');
}

// Waits until the window shows, at `rect`, a still picture (no spinner) other than `before`.
async function waitForStill(wid, rect, before) {
  let last = await crop(wid, rect, shot("still-0"));
  for (let i = 1, until = Date.now() + 30000; ; i++) {
    await sleep(400);
    const now = await crop(wid, rect, shot(`still-${i % 2}`));
    if ((await differingPixels(last, now)) === 0 && (await differingPixels(before, now)) > (rect.width * rect.height) / 50) return;
    if (Date.now() > until) throw new Error("the dialog never settled on its next step");
    last = now;
  }
}

// The machine pages the floor itself links to (not the sidebar), in page order.
async function floorLinks(browser) {
  const links = () => browser.execute(() => [...document.querySelectorAll('main a[href^="/machines/"]')].map((a) => a.getAttribute("href")));
  await browser.waitUntil(async () => (await links()).length > 0, { timeout: 15000, timeoutMsg: "the floor never listed a machine" });
  return links();
}

// The product's name in the sidebar: dimmed while a dialog's backdrop covers the page.
const brandOf = (browser) => rectOf(browser, "span.font-semibold", "harbourFox");

async function windowToggle(browser, theme) {
  const label = theme === "light" ? "Switch to dark mode" : "Switch to light mode";
  return rectOf(browser, `button[aria-label="${label}"]`);
}

describe("keyboard and narrow windows in the product window", () => {
  test("Tab shows a ring on every control of the check-in and restore dialogs in both themes, and the focus returns to the row after a check-in", async () => {
    service = await startDevService();
    browser = await startFreshApp();
    await signIn(browser);
    const auto = await waitForWindow("^harbourFox$");
    const refs = {};
    const look = async (name, rect) => (refs[name] = await crop(auto, rect, shot(`ref-${name}`)));

    // The floor's first machine that has a free component, which the demo user takes.
    const hrefs = await floorLinks(browser);
    let href;
    let component;
    for (const candidate of hrefs) {
      await go(browser, candidate);
      await (await browser.$("h1")).waitForDisplayed({ timeout: 15000 });
      const free = await browser.$('//tbody/tr[.//button[normalize-space()="Check Out" and not(@disabled)]]');
      if (!(await free.waitForExist({ timeout: 5000 }).catch(() => false))) continue;
      href = candidate;
      component = (await (await free.$("td")).getText()).trim();
      await (await free.$("button=Check Out")).click();
      break;
    }
    assert.ok(component, "no machine with a free component");
    const row = `//tbody/tr[td[1][normalize-space()="${component}"]]`;
    await (await browser.$(`${row}//button[normalize-space()="Check In"]`)).waitForExist({ timeout: 15000 });
    // A working directory to check in from.
    await (await browser.$(`${row}//button[@title="Download bundle"]`)).click();
    await waitForText(browser, "Files downloaded");
    await noToasts(browser);

    // Measured in the order the product goes, each look in the theme it is taken in.
    await go(browser, "/dashboard");
    const toggle = await windowToggle(browser, "light");
    const floorLink = await rectOf(browser, `main a[href="${href}"]`);
    await sleep(1000);
    const brand = await brandOf(browser);
    await look("brand-light", brand);
    await look("floor-link", floorLink);
    await (await browser.$(`main a[href="${href}"]`)).click();
    await (await browser.$(`${row}//button[normalize-space()="Check In"]`)).waitForExist({ timeout: 15000 });
    const lockCell = await rectOf(browser, "tbody tr td:nth-child(4)", "You");
    const checkinButton = await rectOf(browser, "tbody tr button", "Check In");
    const historyTab = await rectOf(browser, 'button[role="tab"]', "History");
    await look("check-in-light", checkinButton);
    await look("lock-light", lockCell);

    const openCheckin = async (theme) => {
      await (await browser.$(`${row}//button[normalize-space()="Check In"]`)).click();
      const panel = await dialogSettled(browser, ["#checkin-cr"]);
      await look(`checkin-panel-${theme}`, panel);
      return { panel, controls: await dialogControls(browser) };
    };
    const closeDialog = async () => {
      await (await browser.$('//div[@role="dialog"]//button[normalize-space()="Cancel"]')).click();
      await (await browser.$('[role="dialog"]')).waitForExist({ reverse: true, timeout: 10000 });
    };
    const checkin = await openCheckin("light");
    await closeDialog();
    await (await browser.$('button[aria-label="Switch to dark mode"]')).click();
    await sleep(1000);
    await look("brand-dark", brand);
    await look("check-in-dark", checkinButton);
    await openCheckin("dark");
    await closeDialog();

    await (await browser.$('//button[@role="tab"][contains(., "History")]')).click();
    const commitLink = await browser.$('main a[href^="/commits/"]');
    await commitLink.waitForExist({ timeout: 15000 });
    const commitHref = await browser.execute(() => document.querySelector('main a[href^="/commits/"]').getAttribute("href"));
    await sleep(1000);
    const commitRect = await rectOf(browser, `main a[href="${commitHref}"]`);
    await look("commit-link", commitRect);
    await commitLink.click();
    await (await browser.$("button=Restore")).waitForExist({ timeout: 15000 });
    await sleep(1000);
    const restoreButton = await rectOf(browser, "main button", "Restore");
    const machineCrumb = await rectOf(browser, `nav[aria-label="Breadcrumb"] a[href="${href}"]`);
    await look("restore-dark", restoreButton);
    const openRestore = async (theme) => {
      await (await browser.$("button=Restore")).click();
      const panel = await dialogSettled(browser, ['[role="dialog"] select']);
      await look(`restore-panel-${theme}`, panel);
      return { panel, controls: await dialogControls(browser) };
    };
    const restore = await openRestore("dark");
    await closeDialog();
    await (await browser.$('button[aria-label="Switch to light mode"]')).click();
    await sleep(1000);
    await look("restore-light", restoreButton);
    await openRestore("light");
    await closeDialog();
    await browser.deleteSession();
    browser = undefined;
    await waitForWindow("^harbourFox$", { gone: true });

    product = startProduct();
    const wid = await waitForWindow("^harbourFox$");
    const openIn = async (opener, panel) => {
      await clickAt(wid, opener);
      await pointerAway(wid);
      await waitForLook(wid, panel, refs[panel.ref], "the dialog");
    };
    await waitForLook(wid, floorLink, refs["floor-link"], "the floor's machine link");
    await clickAt(wid, floorLink);
    await waitForLook(wid, checkinButton, refs["check-in-light"], "the row's Check In button");

    await openIn(checkinButton, { ...checkin.panel, ref: "checkin-panel-light" });
    await assertRings(wid, checkin.controls, "checkin-light");
    await clickAt(wid, checkin.controls[byName(checkin.controls, "Cancel")]);
    await waitForLook(wid, brand, refs["brand-light"], "the page without the dialog");
    await clickAt(wid, toggle);
    await waitForLook(wid, checkinButton, refs["check-in-dark"], "the dark theme");
    await openIn(checkinButton, { ...checkin.panel, ref: "checkin-panel-dark" });
    await assertRings(wid, checkin.controls, "checkin-dark");
    await clickAt(wid, checkin.controls[byName(checkin.controls, "Cancel")]);

    await waitForLook(wid, brand, refs["brand-dark"], "the page without the dialog");
    await clickAt(wid, historyTab);
    await waitForLook(wid, commitRect, refs["commit-link"], "the history's first commit");
    await clickAt(wid, commitRect);
    await waitForLook(wid, restoreButton, refs["restore-dark"], "the commit page");
    await openIn(restoreButton, { ...restore.panel, ref: "restore-panel-dark" });
    await assertRings(wid, restore.controls, "restore-dark");
    await clickAt(wid, restore.controls[byName(restore.controls, "Cancel")]);
    await waitForLook(wid, brand, refs["brand-dark"], "the page without the dialog");
    await clickAt(wid, toggle);
    await waitForLook(wid, restoreButton, refs["restore-light"], "the light theme");
    await openIn(restoreButton, { ...restore.panel, ref: "restore-panel-light" });
    await assertRings(wid, restore.controls, "restore-light");
    await clickAt(wid, restore.controls[byName(restore.controls, "Cancel")]);

    // A check-in from the keyboard; then Enter acts on the row's new button, which
    // checks the component out again.
    await waitForLook(wid, brand, refs["brand-light"], "the page without the dialog");
    await clickAt(wid, machineCrumb);
    await waitForLook(wid, checkinButton, refs["check-in-light"], "the machine page again");
    await openIn(checkinButton, { ...checkin.panel, ref: "checkin-panel-light" });
    const tabsTo = (index) => Array(index + 1).fill("Tab");
    await key(wid, ...tabsTo(byName(checkin.controls, "checkin-cr")), "Down");
    await key(wid, ...Array(byName(checkin.controls, "checkin-message") - byName(checkin.controls, "checkin-cr")).fill("Tab"));
    await xdotool("type", "--delay", "20", "Keyboard check-in");
    // Cancel, then the submit button, now enabled.
    await key(wid, "Tab", "Tab", "Return");
    await waitForLook(wid, lockCell, refs["lock-light"], "the lock given back", { same: false });
    await sleep(1000);
    await key(wid, "Return");
    await waitForLook(wid, lockCell, refs["lock-light"], "the lock taken again by Enter on the row's button");
  });

  test("below 1280 px the tables scroll sideways and every control stays reachable", async () => {
    service = await startDevService();
    browser = await startFreshApp();
    await signIn(browser);
    const auto = await waitForWindow("^harbourFox$");
    const height = (await pageTop(auto)) + 800;
    // A window just shown may still take its default size: repeat until it keeps the new one.
    const resize = async (wid, width) => {
      for (const until = Date.now() + 15000; ; await sleep(500)) {
        await xdotool("windowsize", wid, String(width), String(height));
        await sleep(1000);
        const { stdout } = await run("xwininfo", "-id", wid);
        if (Number(/Width:\s+(\d+)/.exec(stdout)[1]) === width) return;
        if (Date.now() > until) throw new Error(`the window never took the width ${width}`);
      }
    };
    const [href] = await floorLinks(browser);

    // Within the page: no header cut, no breadcrumb entry broken over two lines, and
    // the table's box scrolls to its last column.
    const layout = () =>
      browser.execute(() => {
        const box = document.querySelector("main table").parentElement;
        const cut = [...document.querySelectorAll("main th, main td")]
          .filter((cell) => cell.scrollWidth > cell.clientWidth + 1)
          .map((cell) => cell.textContent);
        const broken = [...document.querySelectorAll('nav[aria-label="Breadcrumb"] > :not(svg)')]
          .filter((entry) => entry.getClientRects().length > 1 || entry.getBoundingClientRect().height > 24)
          .map((entry) => entry.textContent);
        // What the box cuts off, the user must be able to scroll to.
        const reachable = box.scrollWidth <= box.clientWidth || ["auto", "scroll"].includes(getComputedStyle(box).overflowX);
        box.scrollLeft = box.scrollWidth;
        const boxRect = box.getBoundingClientRect();
        const outside = [...box.querySelectorAll("button, a")]
          .filter((control) => {
            const r = control.getBoundingClientRect();
            return r.right > Math.min(boxRect.right, window.innerWidth) + 1;
          })
          .map((control) => control.getAttribute("aria-label") || control.textContent);
        return { cut, broken, outside, reachable, scrolls: box.scrollWidth > box.clientWidth, left: Math.round(boxRect.x) };
      });

    await resize(auto, 800);
    await go(browser, href);
    await (await browser.$("main table")).waitForExist({ timeout: 15000 });
    await sleep(500);
    const heading = await rectOf(browser, "main h1");
    const headingLook = await crop(auto, heading, shot("narrow-heading"));
    const components = await layout();
    const { cut, broken, outside, reachable } = components;
    assert.deepEqual({ cut, broken, outside, reachable }, { cut: [], broken: [], outside: [], reachable: true }, "the components table at 800 px");
    assert.ok(components.scrolls, "at 800 px the components table should be wider than its box");
    const download = await rectOf(browser, 'main button[title="Download bundle"]');
    const downloadLook = await crop(auto, download, shot("narrow-download"));

    await resize(auto, 960);
    await (await browser.$('//button[@role="tab"][contains(., "History")]')).click();
    await (await browser.$("button*=Table")).click();
    await (await browser.$("main table")).waitForExist({ timeout: 15000 });
    await sleep(500);
    const history = await layout();
    assert.deepEqual(
      { cut: history.cut, outside: history.outside, reachable: history.reachable },
      { cut: [], outside: [], reachable: true },
      "the history table at 960 px",
    );

    // The product at 800 px: the box scrolls sideways under the wheel, and the
    // download button at its end answers a click.
    await go(browser, "/dashboard");
    await resize(auto, 800);
    const floorLink = await rectOf(browser, `main a[href="${href}"]`);
    await sleep(1000);
    const floorLook = await crop(auto, floorLink, shot("narrow-floor-link"));
    await browser.deleteSession();
    browser = undefined;
    await waitForWindow("^harbourFox$", { gone: true });
    product = startProduct();
    const wid = await waitForWindow("^harbourFox$");
    await resize(wid, 800);
    await waitForLook(wid, floorLink, floorLook, "the floor at 800 px");
    await clickAt(wid, floorLink);
    await waitForLook(wid, heading, headingLook, "the machine page at 800 px");
    await xdotool("mousemove", "--window", wid, String(components.left + 20), String(download.y + (await pageTop(wid)) + 10));
    for (let i = 0; i < 15; i++) await xdotool("click", "7");
    await waitForLook(wid, download, downloadLook, "the download button at the table's end");
    const toastArea = { x: 800 - 24 - 356, y: 800 - 24 - 80, width: 356, height: 80 };
    const quiet = await crop(wid, toastArea, shot("narrow-toasts-before"));
    await clickAt(wid, download);
    await waitForLook(wid, toastArea, quiet, "the toast of a download", { same: false });
  });

  test("import: Tab shows rings, the hint shows whole, the built-in picker opens at the chosen folder, and Enter closes with Done", async () => {
    const folder = path.join(paths.home, "projects", "Gate7Project");
    mkdirSync(path.join(folder, ".git"), { recursive: true });
    writeFileSync(path.join(folder, "main.st"), "PROGRAM Main\nEND_PROGRAM\n");
    writeFileSync(path.join(folder, ".git", "HEAD"), "ref: refs/heads/main\n");

    service = await startEmptyService();
    browser = await startFreshApp();
    await signIn(browser);
    await waitForText(browser, "No machines yet");
    const auto = await waitForWindow("^harbourFox$");
    const refs = {};
    const look = async (name, rect) => (refs[name] = await crop(auto, rect, shot(`ref-${name}`)));
    const toggle = await windowToggle(browser, "light");
    const openButton = await rectOf(browser, "main button", "Import Project Folder");
    await sleep(500);
    const brand = await brandOf(browser);
    await look("import-open-light", openButton);
    await look("brand-light", brand);
    await (await browser.$("button=Import Project Folder")).click();
    const panel = await dialogSettled(browser, []);
    await look("import-panel-light", panel);
    const controls = await dialogControls(browser);
    const folderButton = await rectOf(browser, '[role="dialog"] button', "Choose folder...");
    const importButton = await rectOf(browser, '[role="dialog"] button', "Import");
    await (await browser.$('[role="dialog"] button[aria-label="Close"]')).click();
    await (await browser.$('button[aria-label="Switch to dark mode"]')).click();
    await sleep(1000);
    await look("import-open-dark", openButton);
    await look("brand-dark", brand);
    await (await browser.$("button=Import Project Folder")).click();
    await look("import-panel-dark", await dialogSettled(browser, []));
    await look("import-disabled-dark", importButton);
    // The hint after a cancelled native chooser: where its last words are drawn.
    await (await browser.$("button*=Choose folder...")).click();
    await xdotool("windowfocus", "--sync", await waitForWindow("^Select Project Folder$"));
    await xdotool("key", "--clearmodifiers", "Escape");
    await (await browser.$('[data-testid="web-picker-hint"]')).waitForDisplayed({ timeout: 10000 });
    // The hint's last word lies inside the hint's own box: nothing of it is cut off.
    const { hintEnd, cut } = await browser.execute(() => {
      const hint = document.querySelector('[data-testid="web-picker-hint"]');
      const text = hint.firstChild;
      const range = document.createRange();
      range.setStart(text, text.length - "picker.".length);
      range.setEnd(text, text.length);
      const r = range.getBoundingClientRect();
      const box = hint.getBoundingClientRect();
      return {
        hintEnd: { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) },
        cut: r.right > box.right + 0.5 || r.bottom > box.bottom + 0.5 || hint.scrollWidth > hint.clientWidth,
      };
    });
    assert.equal(cut, false, "the hint is cut off");
    await look("hint-end", hintEnd);
    const armedFolderButton = await rectOf(browser, '[role="dialog"] button', "Choose folder...");
    // The product starts in the theme the automation build leaves behind.
    await (await browser.$('[role="dialog"] button[aria-label="Close"]')).click();
    await (await browser.$('button[aria-label="Switch to light mode"]')).click();
    await sleep(2000);
    await browser.deleteSession();
    browser = undefined;
    await waitForWindow("^harbourFox$", { gone: true });

    product = startProduct();
    const wid = await waitForWindow("^harbourFox$");
    await waitForLook(wid, openButton, refs["import-open-light"], "the floor's import button");
    await clickAt(wid, openButton);
    await pointerAway(wid);
    await waitForLook(wid, panel, refs["import-panel-light"], "the import dialog");
    await assertRings(wid, controls, "import-light");
    await clickAt(wid, controls[byName(controls, "Close")]);
    await waitForLook(wid, brand, refs["brand-light"], "the floor without the dialog");
    await clickAt(wid, toggle);
    await waitForLook(wid, openButton, refs["import-open-dark"], "the dark theme");
    await clickAt(wid, openButton);
    await pointerAway(wid);
    await waitForLook(wid, panel, refs["import-panel-dark"], "the import dialog");
    await assertRings(wid, controls, "import-dark");

    // The native chooser takes the folder; its hidden folder stops the walk, and the
    // hint asks for one more click, drawn whole as in the automation build.
    await clickAt(wid, folderButton);
    await chooseInNativeChooser(folder);
    await waitForWindow("^Select Project Folder$", { gone: true });
    await waitForLook(wid, hintEnd, refs["hint-end"], "the hint's last word");

    // The built-in picker opens at that folder: accepting at once takes it.
    await clickAt(wid, armedFolderButton);
    const picker = await waitForWindow("^Select Folder$");
    await sleep(1000);
    await xdotool("windowfocus", "--sync", picker);
    await xdotool("key", "--clearmodifiers", "alt+s");
    await waitForWindow("^Select Folder$", { gone: true, timeout: 10000 });
    await waitForLook(wid, importButton, refs["import-disabled-dark"], "Import enabled for the folder's files", { same: false });

    // After the import the focus is on Done: Enter closes the dialog.
    await clickAt(wid, importButton);
    await pointerAway(wid);
    await waitForStill(wid, panel, refs["import-panel-dark"]);
    await key(wid, "Return");
    await waitForLook(wid, brand, refs["brand-dark"], "the floor without the dialog after Enter");
  });
});

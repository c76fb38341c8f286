// Keyboard use in the product build's dialogs, driven by xdotool: whether the engine
// draws a focus ring and where the keyboard focus lands after a dialog depend on the
// real window. The places to click and the looks to wait for are measured in the
// automation build first, on the same session, in the same order of steps.
import assert from "node:assert/strict";
import path from "node:path";
import { afterEach, describe, test } from "node:test";

import {
  clickAt,
  crop,
  go,
  rectOf,
  signIn,
  sleep,
  startDevService,
  startFreshApp,
  startProduct,
  waitForLook,
  waitForText,
  waitForWindow,
  xdotool,
} from "./harness.mjs";
import {
  assertRings,
  brandOf,
  byName,
  dialogControls,
  dialogSettled,
  endAll,
  floorLinks,
  key,
  noToasts,
  pointerAway,
  settled,
  shotsFolder,
  switchTheme,
  themeToggle,
} from "./productWindow.mjs";

// HFX_E2E_SHOTS keeps the pictures after the run.
const shots = shotsFolder("keyboard-dialogs-shots");
const shot = (name) => path.join(shots, `${name}.png`);

let service;
let browser;
let product;

afterEach(async () => {
  await endAll({ browser, product, service });
  browser = product = service = undefined;
});

describe("keyboard in the check-in and restore dialogs of the product window", () => {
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
    const toggle = await themeToggle(browser, "light");
    const floorLink = await rectOf(browser, `main a[href="${href}"]`);
    await settled(browser, auto, floorLink, shots);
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
      const panel = await dialogSettled(browser, auto, ["#checkin-cr"], shots);
      await look(`checkin-panel-${theme}`, panel);
      return { panel, controls: await dialogControls(browser) };
    };
    const closeDialog = async () => {
      await (await browser.$('//div[@role="dialog"]//button[normalize-space()="Cancel"]')).click();
      await (await browser.$('[role="dialog"]')).waitForExist({ reverse: true, timeout: 10000 });
    };
    const checkin = await openCheckin("light");
    await closeDialog();
    await switchTheme(browser, auto, "dark", checkinButton, shots);
    await look("brand-dark", brand);
    await look("check-in-dark", checkinButton);
    await openCheckin("dark");
    await closeDialog();

    await (await browser.$('//button[@role="tab"][contains(., "History")]')).click();
    const commitLink = await browser.$('main a[href^="/commits/"]');
    await commitLink.waitForExist({ timeout: 15000 });
    const commitHref = await browser.execute(() => document.querySelector('main a[href^="/commits/"]').getAttribute("href"));
    const commitRect = await rectOf(browser, `main a[href="${commitHref}"]`);
    await settled(browser, auto, commitRect, shots);
    await look("commit-link", commitRect);
    await commitLink.click();
    await (await browser.$("button=Restore")).waitForExist({ timeout: 15000 });
    const restoreButton = await rectOf(browser, "main button", "Restore");
    const machineCrumb = await rectOf(browser, `nav[aria-label="Breadcrumb"] a[href="${href}"]`);
    await settled(browser, auto, restoreButton, shots);
    await look("restore-dark", restoreButton);
    const openRestore = async (theme) => {
      await (await browser.$("button=Restore")).click();
      const panel = await dialogSettled(browser, auto, ['[role="dialog"] select'], shots);
      await look(`restore-panel-${theme}`, panel);
      return { panel, controls: await dialogControls(browser) };
    };
    const restore = await openRestore("dark");
    await closeDialog();
    await switchTheme(browser, auto, "light", restoreButton, shots);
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
    // Opens a dialog, checks the ring on each of its controls and cancels it.
    const ringsIn = async (opener, dialog, name, theme) => {
      await openIn(opener, { ...dialog.panel, ref: `${name}-panel-${theme}` });
      await assertRings(wid, dialog.controls, `${name}-${theme}`, shots);
      await clickAt(wid, dialog.controls[byName(dialog.controls, "Cancel")]);
      await waitForLook(wid, brand, refs[`brand-${theme}`], "the page without the dialog");
    };
    // The rings in the theme shown, then in the other one, which the toggle brings
    // (`looks`: the name of the opener's looks in both themes, less the theme).
    const ringsInBoth = async (opener, looks, dialog, name, [shown, other]) => {
      await ringsIn(opener, dialog, name, shown);
      await clickAt(wid, toggle);
      await waitForLook(wid, opener, refs[`${looks}-${other}`], `the ${other} theme`);
      await ringsIn(opener, dialog, name, other);
    };
    await waitForLook(wid, floorLink, refs["floor-link"], "the floor's machine link");
    await clickAt(wid, floorLink);
    await waitForLook(wid, checkinButton, refs["check-in-light"], "the row's Check In button");

    await ringsInBoth(checkinButton, "check-in", checkin, "checkin", ["light", "dark"]);

    await clickAt(wid, historyTab);
    await waitForLook(wid, commitRect, refs["commit-link"], "the history's first commit");
    await clickAt(wid, commitRect);
    await waitForLook(wid, restoreButton, refs["restore-dark"], "the commit page");
    await ringsInBoth(restoreButton, "restore", restore, "restore", ["dark", "light"]);

    // A check-in from the keyboard; then Enter acts on the row's new button, which
    // checks the component out again.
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
});

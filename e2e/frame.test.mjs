// The frame and the modal dialogs in the real window against the development
// service: the page's size, where the commit page's notices stand, the keyboard
// inside the check-in and restore dialogs, the select fields in both themes, and
// a checkout that the service refuses because another user holds the lock.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  callProcedure,
  crop,
  go,
  machineLinks,
  rectOf,
  run,
  serviceLogin,
  settings,
  signIn,
  startDevService,
  startFreshApp,
  toastWith,
  waitForText,
  waitForWindow,
} from "./harness.mjs";

let service;
let browser;

before(async () => {
  service = await startDevService();
  browser = await startFreshApp();
  await signIn(browser);
});

after(async () => {
  await browser?.deleteSession();
  await service?.stop();
});

// What holds the keyboard focus: inside the open dialog or not, and its text.
const focusInfo = () =>
  browser.execute(() => {
    const el = document.activeElement;
    return {
      inDialog: !!el?.closest('[role="dialog"]'),
      text: (el?.getAttribute("aria-label") || el?.textContent || el?.tagName || "").trim(),
    };
  });

// Tab and Shift+Tab go round the dialog's own controls a good way past its last one.
async function assertTabStaysInside(what) {
  assert.equal((await focusInfo()).inDialog, true, `${what}: the focus did not move into the dialog`);
  for (const keys of [["Tab"], ["Shift", "Tab"]]) {
    for (let i = 0; i < 12; i++) {
      await browser.keys(keys);
      const focus = await focusInfo();
      assert.equal(focus.inDialog, true, `${what}: ${keys.join("+")} #${i + 1} left the dialog for "${focus.text}"`);
    }
  }
}

// Relative luminance and contrast ratio of sRGB colours.
const luminance = ([r, g, b]) => {
  const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

// The contrast between a control's face as the X server shows it (its commonest
// colour) and its text (the colour, among those drawn in a dozen pixels or more,
// farthest from the face). Only the left part inside the border is looked at: the
// border and the drop-down arrow are not the text.
async function drawnContrast(selector, name) {
  const window = await waitForWindow("^harbourFox$");
  const box = await rectOf(browser, selector);
  const rect = { x: box.x + 4, y: box.y + 4, width: Math.round(box.width * 0.6), height: box.height - 8 };
  const file = await crop(window, rect, path.join(process.env.HFX_E2E_WORK, `${name}.png`));
  const { stdout } = await run("convert", file, "-format", "%c", "histogram:info:-");
  const colours = stdout
    .split("\n")
    .map((line) => /^\s*(\d+):\s*\(\s*([\d.]+),\s*([\d.]+),\s*([\d.]+)/.exec(line))
    .filter(Boolean)
    .map((m) => ({ count: Number(m[1]), rgb: [Number(m[2]), Number(m[3]), Number(m[4])] }))
    .sort((a, b) => b.count - a.count);
  const face = colours[0].rgb;
  return Math.max(...colours.filter((c) => c.count >= 12).map((c) => contrast(face, c.rgb)));
}

async function setTheme(dark) {
  const isDark = await browser.execute(() => document.documentElement.classList.contains("dark"));
  if (isDark !== dark) await (await browser.$(`button[aria-label="Switch to ${dark ? "dark" : "light"} mode"]`)).click();
  await browser.waitUntil(async () => (await browser.execute(() => document.documentElement.classList.contains("dark"))) === dark);
}

// Logs in as another demo account and calls a procedure with its token.
async function asOtherUser(procedure, input) {
  const login = await serviceLogin(settings.demoAccountEmails[1]);
  return { user: login.user, answer: await callProcedure(login.token, procedure, input, { mutation: input !== undefined }) };
}

// The machine page's rows by component name, with their texts.
const rows = () =>
  browser.execute(() =>
    [...document.querySelectorAll("tbody tr")].map((tr) => ({ name: tr.cells[0]?.textContent.trim(), text: tr.textContent })),
  );

describe("frame and dialogs", () => {
  test("the page gets the whole 1280 × 800 of the window's inner size", async () => {
    assert.deepEqual(await browser.execute(() => [window.innerWidth, window.innerHeight]), [1280, 800]);
  });

  test("'Commit not found' stands centred in the main area, like 'Machine not found'", async () => {
    for (const [href, text] of [
      ["/commits/no-such-commit", "Commit not found"],
      ["/machines/no-such-machine", "Machine not found"],
    ]) {
      await go(browser, href);
      await waitForText(browser, text);
      const [textMiddle, mainMiddle] = await browser.execute((t) => {
        const middle = (r) => r.top + r.height / 2;
        const el = [...document.querySelectorAll("main *")].find((e) => e.textContent === t && !e.children.length);
        return [middle(el.getBoundingClientRect()), middle(document.querySelector("main").getBoundingClientRect())];
      }, text);
      assert.ok(Math.abs(textMiddle - mainMiddle) < 30, `${text} at ${textMiddle}, the main area's middle at ${mainMiddle}`);
    }
  });

  test("a refused checkout shows the lock's real holder in the row", async () => {
    const [href] = await machineLinks(browser);
    await go(browser, href);
    await browser.waitUntil(async () => (await rows()).some((r) => r.text.includes("Available")), {
      timeout: 15000,
      timeoutMsg: "no free component on the first machine",
    });
    const free = (await rows()).find((r) => r.text.includes("Available"));
    const machineId = href.split("/").pop();
    const listed = (await asOtherUser("component.list")).answer.result.data.json;
    const component = listed.find((c) => c.name === free.name && c.device?.machine?.id === machineId);
    const { user } = await asOtherUser("component.checkout", { componentId: component.id });

    const row = await browser.$(`//tbody/tr[td[1][normalize-space()="${free.name}"]]`);
    await (await row.$("button=Check Out")).click();
    await toastWith(browser, "Checkout failed");
    await browser.waitUntil(async () => (await row.getText()).includes(user.name), {
      timeout: 15000,
      timeoutMsg: `the row never showed ${user.name} as the holder`,
    });
    assert.doesNotMatch(await row.getText(), /Available/);
  });

  test("the check-in dialog keeps the keyboard, closes on Escape, and its selects read in both themes", async () => {
    const [href] = await machineLinks(browser);
    await go(browser, href);
    await browser.waitUntil(async () => (await rows()).some((r) => r.text.includes("Available")), { timeout: 15000 });
    const free = (await rows()).find((r) => r.text.includes("Available"));
    const row = await browser.$(`//tbody/tr[td[1][normalize-space()="${free.name}"]]`);
    await (await row.$("button=Check Out")).click();
    const checkIn = await row.$("button=Check In");
    await checkIn.waitForDisplayed({ timeout: 15000 });

    for (const dark of [false, true]) {
      await setTheme(dark);
      await checkIn.click();
      const dialog = await browser.$('[role="dialog"]');
      await dialog.waitForDisplayed({ timeout: 10000 });
      await assertTabStaysInside("check-in");
      for (const id of ["checkin-reviewer", "checkin-cr"]) {
        if (!(await (await browser.$(`#${id}`)).isExisting())) continue;
        const ratio = await drawnContrast(`#${id}`, `${id}-${dark ? "dark" : "light"}`);
        assert.ok(ratio >= 4.5, `#${id} in the ${dark ? "dark" : "light"} theme: contrast ${ratio.toFixed(2)}:1`);
      }
      await browser.keys(["Escape"]);
      await dialog.waitForExist({ reverse: true, timeout: 5000 });
      assert.equal(await checkIn.isFocused(), true, "the focus did not return to Check In");
    }
    await setTheme(false);
  });

  test("the restore dialog keeps the keyboard, ignores Escape, and gives the focus back on Cancel", async () => {
    const [href] = await machineLinks(browser);
    await go(browser, href);
    await (await browser.$('//button[@role="tab"][contains(., "History")]')).click();
    const commit = await browser.$('main a[href^="/commits/"]');
    await commit.waitForExist({ timeout: 15000 });
    await go(browser, new URL(await commit.getAttribute("href"), "harbourfox://localhost").pathname);
    const open = await browser.$("button=Restore");
    await open.waitForDisplayed({ timeout: 15000 });
    // The earlier checkouts' toasts lie over the page for a few seconds.
    await (await browser.$("[data-sonner-toast]")).waitForExist({ reverse: true, timeout: 15000 });
    await open.click();
    const dialog = await browser.$('[role="dialog"]');
    await dialog.waitForDisplayed({ timeout: 10000 });
    await assertTabStaysInside("restore");
    await browser.keys(["Escape"]);
    assert.equal(await dialog.isExisting(), true, "Escape closed the restore dialog");
    await (await dialog.$("button=Cancel")).click();
    await dialog.waitForExist({ reverse: true, timeout: 5000 });
    assert.equal(await open.isFocused(), true, "the focus did not return to Restore");
  });
});

// The product window, driven by xdotool: acknowledging a drift on its commit page
// clears the machine's drift marks in the sidebar while the user stays there. The
// automation build acknowledges first, on one copy of the service's database, and
// records the way and how the sidebar looks afterwards; the product acknowledges the
// same drift on an untouched copy and must come to look the same.
import assert from "node:assert/strict";
import { copyFileSync, existsSync } from "node:fs";
import { afterEach, describe, test } from "node:test";

import { signIn, startDevService, startFreshApp, toastWith, waitForText, waitForWindow, xdotool } from "./harness.mjs";
import { click, endAll, measure, parkPointer, shotsFolder, startProduct, waitForLook } from "./productWindow.mjs";

const shots = shotsFolder("drift-window-shots");
const MACHINE = "M02-SpotWelder";
const REASON = "Planned sensor swap";
const LINK = `aside a[href^="/machines/"]`;

let service;
let browser;
let product;

afterEach(async () => {
  await endAll({ browser, product, service });
  browser = product = service = undefined;
});

// A copy of a stopped service's database, with its journal files.
function copyDatabase(db) {
  const copy = db.replace(/\.db$/, "-copy.db");
  for (const suffix of ["", "-wal", "-shm"]) if (existsSync(db + suffix)) copyFileSync(db + suffix, copy + suffix);
  return copy;
}

const sidebarLink = () =>
  browser.execute((s, name) => [...document.querySelectorAll(s)].find((a) => a.textContent.includes(name))?.textContent, LINK, MACHINE);

describe("the product window", () => {
  test("a drift acknowledged on its commit page leaves the sidebar without the machine's drift marks", async () => {
    service = await startDevService();
    const { db } = service;
    browser = await startFreshApp();
    await signIn(browser);
    await waitForText(browser, "machines across");
    await service.stop();
    const untouched = copyDatabase(db);
    service = await startDevService({ db });

    const wid = await waitForWindow("^harbourFox$");
    const at = (name, selector, text) => measure(browser, wid, shots, name, selector, text);
    const press = (selector, text = "") =>
      browser.execute((s, t) => [...document.querySelectorAll(s)].find((e) => e.textContent.includes(t)).click(), selector, text);

    const card = await at("card", 'main a[href^="/machines/"]', MACHINE);
    await press('main a[href^="/machines/"]', MACHINE);
    const history = await at("history", 'main button[role="tab"]', "History");
    await press('main button[role="tab"]', "History");
    const drift = await at("drift", "main a[data-drift]");
    await press("main a[data-drift]");
    await waitForText(browser, "Unacknowledged drift");
    const mark = await at("mark", "main button", "Mark as Intentional");
    assert.match(await sidebarLink(), /drift/);
    const plant = await at("plant", "aside nav button", "HBW");
    await press("main button", "Mark as Intentional");
    const field = await browser.$('textarea[placeholder="Explain why this change was intentional..."]');
    await browser.waitUntil(() => field.isFocused(), { timeout: 2000, timeoutMsg: "the reason field never got the focus" });
    await field.setValue(REASON);
    const confirm = await at("confirm", "main button", "Confirm Acknowledgement");
    await press("main button", "Confirm Acknowledgement");
    await toastWith(browser, "Drift acknowledged");
    await browser.waitUntil(async () => !/drift/.test(await sidebarLink()), {
      timeout: 15000,
      timeoutMsg: "the sidebar kept the machine's drift badge",
    });
    const link = await at("link-after", LINK, MACHINE);
    const plantAfter = await measure(browser, wid, shots, "plant-after", "aside nav button", "HBW");
    assert.notEqual(plantAfter.rect, null);

    // The product acknowledges the same drift on the untouched copy.
    await browser.deleteSession();
    browser = undefined;
    await waitForWindow("^harbourFox$", { gone: true });
    await service.stop();
    service = await startDevService({ db: untouched });
    product = startProduct();
    const pw = await waitForWindow("^harbourFox$");
    for (const place of [card, history, drift, mark]) {
      await waitForLook(pw, place.rect, place.look, place.name);
      await click(pw, place.rect);
      await parkPointer(pw);
    }
    // The plant still marks the drift before the acknowledgement.
    await waitForLook(pw, plant.rect, plant.look, "the plant's drift triangle");
    await xdotool("type", "--delay", "20", REASON);
    await waitForLook(pw, confirm.rect, confirm.look, "Confirm Acknowledgement enabled");
    await click(pw, confirm.rect);
    await parkPointer(pw);
    await waitForLook(pw, link.rect, link.look, "the machine's link without its drift badge");
    await waitForLook(pw, plantAfter.rect, plantAfter.look, "the plant without its drift triangle");
  });
});

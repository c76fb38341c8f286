// The product window while signed in, driven by xdotool: an open action whose file
// manager cannot be started says so, and a service that stops answering is reported
// in words (never as a missing machine, an empty history or the transport's own
// text), the sidebar turns "Offline", and the page recovers by itself once the
// service is back. Each step is first taken in the automation build, which asserts
// the texts and records where to click and how the result looks; the product must
// then show the same.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, afterEach, before, describe, test } from "node:test";

import { bodyText, settings, signIn, sleep, startDevService, startFreshApp, waitForText, waitForWindow } from "./harness.mjs";
import { click, endAll, measure, parkPointer, shotsFolder, startProduct, waitForLook } from "./productWindow.mjs";

const shots = shotsFolder("outage-window-shots");
const UNREACHABLE = `Cannot reach server at ${settings.devServiceUrl}`;
const MACHINE = "M01-FrameWelder";
const OTHER_MACHINE = "M02-SpotWelder";
// Longer than a toast's life: the next toast then stands alone in the same place.
const TOAST_GONE_MS = 4500;
// A toast slides in before it stands still.
const TOAST_SETTLED_MS = 700;

let service;
let browser;
let product;

// The home's handler for folders is one that cannot start, whatever else a test file
// registered there before: the open action then fails as it does without a file manager.
const mimeapps = path.join(process.env.XDG_CONFIG_HOME, "mimeapps.list");
const brokenHandler = path.join(process.env.XDG_DATA_HOME, "applications", "hfx-missing-file-manager.desktop");
let keptMimeapps = null;

before(() => {
  if (existsSync(mimeapps)) keptMimeapps = readFileSync(mimeapps, "utf8");
  mkdirSync(path.dirname(brokenHandler), { recursive: true });
  writeFileSync(
    brokenHandler,
    "[Desktop Entry]\nType=Application\nName=Missing File Manager\nExec=/nonexistent/file-manager %u\nMimeType=inode/directory;\nNoDisplay=true\n",
  );
  mkdirSync(path.dirname(mimeapps), { recursive: true });
  writeFileSync(mimeapps, "[Default Applications]\ninode/directory=hfx-missing-file-manager.desktop\n");
});

after(() => {
  rmSync(brokenHandler, { force: true });
  if (keptMimeapps === null) rmSync(mimeapps, { force: true });
  else writeFileSync(mimeapps, keptMimeapps);
});

afterEach(async () => {
  await endAll({ browser, product, service });
  browser = product = service = undefined;
});

// The whole text of the toast holding `text`, once there is one (read from the page:
// a toast still sliding in has no visible text yet).
async function toastText(text) {
  const read = () =>
    browser.execute((t) => [...document.querySelectorAll("li[data-sonner-toast]")].find((li) => li.textContent.includes(t))?.textContent ?? null, text);
  await browser.waitUntil(async () => (await read()) !== null, { timeout: 15000, timeoutMsg: `no toast with "${text}"` });
  return read();
}

const alertText = () => browser.execute(() => document.querySelector('main [role="alert"]')?.textContent ?? null);

describe("the product window", () => {
  test("a failed open and a service outage are reported in words, and the page recovers", async () => {
    service = await startDevService();
    const { db } = service;
    browser = await startFreshApp();
    await signIn(browser);
    const wid = await waitForWindow("^harbourFox$");
    const at = (name, selector, text) => measure(browser, wid, shots, name, selector, text);
    const press = (selector, text) =>
      browser.execute(
        (s, t) => [...document.querySelectorAll(s)].find((e) => e.textContent.includes(t)).click(),
        selector,
        text,
      );

    // The machine page, with the service up.
    const card = await at("card", 'main a[href^="/machines/"]', MACHINE);
    await press('main a[href^="/machines/"]', MACHINE);
    const download = await at("download", 'main button[title="Download bundle"]');
    await press('main button[title="Download bundle"]', "");
    await toastText("Files downloaded");
    // The row is back to "Download bundle" beside "Open in Finder".
    await sleep(TOAST_GONE_MS);
    const reveal = await at("reveal", 'main button[title="Open in Finder"]');
    await press('main button[title="Open in Finder"]', "");
    await toastText("Open folder failed");
    await sleep(TOAST_SETTLED_MS);
    const revealToast = await at("reveal-toast", "li[data-sonner-toast]", "Open folder failed");
    await sleep(TOAST_GONE_MS);
    const checkOut = await at("check-out", "main button:not(:disabled)", "Check Out");
    const history = await at("history-tab", 'main button[role="tab"]', "History");
    const otherLink = await at("other-link", 'aside a[href^="/machines/"]', OTHER_MACHINE);

    // The service stops.
    await service.stop();
    service = undefined;
    await press("main button:not(:disabled)", "Check Out");
    const checkoutToast = await toastText("Checkout failed");
    assert.match(checkoutToast, new RegExp(UNREACHABLE));
    assert.doesNotMatch(checkoutToast, /Failed to connect|Couldn't connect/);
    const offline = await at("offline", "aside div.font-medium", "Offline");
    await sleep(TOAST_SETTLED_MS);
    const checkoutLook = await at("checkout-toast", "li[data-sonner-toast]", "Checkout failed");
    await sleep(TOAST_GONE_MS);

    await press('main button[role="tab"]', "History");
    await browser.waitUntil(async () => (await alertText()) !== null, { timeout: 20000, timeoutMsg: "the failed history was not reported" });
    assert.equal(await alertText(), UNREACHABLE);
    assert.doesNotMatch(await bodyText(browser), /No commits yet for this machine\./);
    const historyFailure = await at("history-failure", 'main [role="alert"]');

    await press('aside a[href^="/machines/"]', OTHER_MACHINE);
    await browser.waitUntil(async () => (await bodyText(browser)).includes(OTHER_MACHINE) && (await alertText()) === UNREACHABLE, {
      timeout: 20000,
      timeoutMsg: "the other machine's failed page was not reported",
    });
    assert.doesNotMatch(await bodyText(browser), /Machine not found/);
    const machineFailure = await at("machine-failure", 'main [role="alert"]');

    // Back by itself: the probe runs once a minute.
    service = await startDevService({ db });
    await waitForText(browser, "Connected", { timeout: 90000, what: "the probe never found the service again" });
    await waitForText(browser, "Devices (", { what: "the machine page never recovered" });
    const heading = await at("heading", "main h1", OTHER_MACHINE);
    const connected = await at("connected", "aside div.font-medium", "Connected");

    // The same in the product, on the same session and service.
    await browser.deleteSession();
    browser = undefined;
    await waitForWindow("^harbourFox$", { gone: true });
    product = startProduct();
    const pw = await waitForWindow("^harbourFox$");
    const step = async (target, what, then) => {
      await waitForLook(pw, target.rect, target.look, what);
      if (then) {
        await click(pw, then.rect);
        await parkPointer(pw);
      }
    };
    await step(card, "the machine's card", card);
    await step(download, "Download bundle", download);
    await sleep(TOAST_GONE_MS);
    await step(reveal, "Open in Finder after the download", reveal);
    await parkPointer(pw);
    await step(revealToast, "the toast of the failed open");
    await sleep(TOAST_GONE_MS);
    await step(checkOut, "Check Out");
    await service.stop();
    service = undefined;
    await click(pw, checkOut.rect);
    await parkPointer(pw);
    await step(checkoutLook, "the checkout toast saying that the service cannot be reached");
    await step(offline, 'the sidebar\'s "Offline"');
    await sleep(TOAST_GONE_MS);
    await click(pw, history.rect);
    await parkPointer(pw);
    await step(historyFailure, "the history saying that the service cannot be reached");
    await click(pw, otherLink.rect);
    await parkPointer(pw);
    await step(machineFailure, "the machine page saying that the service cannot be reached");

    service = await startDevService({ db });
    await waitForLook(pw, connected.rect, connected.look, 'the sidebar\'s "Connected"', { timeout: 90000 });
    await step(heading, "the machine page once the service is back");
  });
});

// Helpers for driving the product build with xdotool: the places to click and the
// looks to wait for are measured in the automation build first (both builds draw
// the same page in the same window), and what the product window shows is judged
// from its pixels.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";

import { clickAt, crop, differingPixels, rectOf, run, sleep, startProduct, waitForLook, xdotool } from "./harness.mjs";

// One set of product-window helpers: these live in the harness.
export { startProduct, waitForLook, clickAt as click };

// Ends what a test left running, each part there is: the automation build's session,
// the product, the development service.
export async function endAll({ browser, product, service }) {
  await browser?.deleteSession().catch(() => {});
  await product?.stop();
  await service?.stop();
}

// A folder for a file's pictures; below HFX_E2E_SHOTS they are kept after the run.
export function shotsFolder(name) {
  const folder = path.join(process.env.HFX_E2E_SHOTS ?? process.env.HFX_E2E_WORK, name);
  mkdirSync(folder, { recursive: true });
  return folder;
}

// Moves the pointer out of the page's way (onto the menu bar's empty end).
export async function parkPointer(wid) {
  await xdotool("mousemove", "--window", wid, "1270", "2");
}

// In the automation build: waits until the page has drawn what it holds now (no
// transition or finite animation left running, two frames rendered since) and the
// window shows the same picture at `rect` twice in a row, so that a look taken next
// is the settled one. `folder` takes the pictures.
export async function settled(browser, wid, rect, folder) {
  await browser.waitUntil(
    () => browser.execute(() => document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity)),
    { timeout: 15000, timeoutMsg: "a transition never ended" },
  );
  await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  const file = (i) => path.join(folder, `settled-${i % 2}.png`);
  let last = await crop(wid, rect, file(0));
  for (let i = 1, until = Date.now() + 15000; ; i++) {
    await sleep(150);
    const now = await crop(wid, rect, file(i));
    if ((await differingPixels(last, now)) === 0) return;
    if (Date.now() > until) throw new Error("the window never showed a still picture");
    last = now;
  }
}

// In the automation build: switches the theme to `theme` and waits until the window
// shows it settled at `rect`.
export async function switchTheme(browser, wid, theme, rect, folder) {
  await (await browser.$(`button[aria-label="Switch to ${theme} mode"]`)).click();
  await browser.waitUntil(() => browser.execute((dark) => document.documentElement.classList.contains("dark") === dark, theme === "dark"), {
    timeout: 10000,
    timeoutMsg: `the page never took the ${theme} theme`,
  });
  await settled(browser, wid, rect, folder);
}

// In the automation build: the page box of an element and how it looks now.
export async function measure(browser, wid, folder, name, selector, text = "") {
  await browser.waitUntil(async () => (await rectOf(browser, selector, text)) !== null, {
    timeout: 20000,
    timeoutMsg: `no ${selector} holding "${text}"`,
  });
  const rect = await rectOf(browser, selector, text);
  const look = await crop(wid, rect, path.join(folder, `${name}.png`));
  return { rect, look, name };
}

// The pixels of an image file: {width, height, at(x, y) -> [r, g, b]}.
export async function pixels(file) {
  const size = await run("identify", "-format", "%w %h", file);
  const [width, height] = size.stdout.trim().split(" ").map(Number);
  const raw = await new Promise((resolve, reject) =>
    execFile("convert", [file, "-depth", "8", "rgb:-"], { encoding: "buffer", maxBuffer: 64 << 20 }, (error, stdout) =>
      error ? reject(error) : resolve(stdout),
    ),
  );
  return { width, height, at: (x, y) => [...raw.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)] };
}

function luminance(rgb) {
  const [r, g, b] = rgb.map((c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// WCAG contrast ratio of two sRGB colours.
export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const hex = (rgb) => `#${rgb.map((c) => c.toString(16).padStart(2, "0")).join("")}`;

// The most frequent colour of an image: the background of a box holding text.
export function modeColour(image) {
  const counts = new Map();
  for (let y = 0; y < image.height; y++) {
    for (let x = 0; x < image.width; x++) {
      const key = hex(image.at(x, y));
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  }
  const [top] = [...counts].sort((a, b) => b[1] - a[1])[0];
  return [1, 3, 5].map((i) => Number.parseInt(top.slice(i, i + 2), 16));
}

// The contrast of the text in a screenshot of its box: its background is the most
// frequent colour, the text the pixel that stands out most from it (the cores of
// the glyphs, where the smoothing of their edges has not thinned the colour).
export async function textContrast(file) {
  const image = await pixels(file);
  const background = modeColour(image);
  let text = background;
  for (let y = 0; y < image.height; y++) {
    for (let x = 0; x < image.width; x++) {
      const p = image.at(x, y);
      if (contrast(p, background) > contrast(text, background)) text = p;
    }
  }
  return { ratio: contrast(text, background), text: hex(text), background: hex(background) };
}

// Keyboard use in the product window. Room around a control for its focus ring.
const RING = 4;

// In the automation build: what Tab reaches in the open dialog, in document order,
// each box widened by the ring's room.
export const dialogControls = (browser) =>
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

export const byName = (controls, name) => {
  const index = controls.findIndex((c) => c.name === name);
  assert.ok(index >= 0, `no control ${name} in ${controls.map((c) => c.name).join(", ")}`);
  return index;
};

// Presses keys in the window `wid`, a little apart.
export async function key(wid, ...keys) {
  await xdotool("windowfocus", "--sync", wid);
  for (const [i, k] of keys.entries()) {
    if (i > 0) await sleep(150);
    await xdotool("key", "--clearmodifiers", k);
  }
}

// Keeps the pointer off every control, so that no hover look is taken for a ring.
export async function pointerAway(wid) {
  await xdotool("mousemove", "--window", wid, "2", "2");
}

// In the product, with a dialog just opened by a click: each control the keyboard
// reaches looks different from how it looked before (its ring). Shift+Tab from the
// dialog itself goes to the last control, Tab from there comes round to the first,
// then walks the others in order, and Shift+Tab from the first goes back to the last.
export async function assertRings(wid, controls, label, folder) {
  const shot = (name) => path.join(folder, `${label}-${name}.png`);
  const rest = [];
  for (const [i, c] of controls.entries()) rest.push(await crop(wid, c, shot(`${i}-rest`)));
  const missing = [];
  const step = async (keyName, i, what) => {
    await key(wid, keyName);
    // A ring around the box: at least a line along half of its edge, drawn within 5 s (the
    // window draws late on a loaded machine).
    const ring = controls[i].width + controls[i].height;
    const until = Date.now() + 5000;
    let differing = await differingPixels(rest[i], await crop(wid, controls[i], shot(`${i}-${what}`)));
    while (!(differing >= ring) && Date.now() < until) {
      await sleep(100);
      differing = await differingPixels(rest[i], await crop(wid, controls[i], shot(`${i}-${what}`)));
    }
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
export async function noToasts(browser) {
  await browser.waitUntil(async () => (await browser.$$("[data-sonner-toast]")).length === 0, {
    timeout: 15000,
    timeoutMsg: "a toast never went away",
  });
}

// Waits until a freshly opened dialog shows its lists, drawn in the window `wid`.
export async function dialogSettled(browser, wid, selects, folder) {
  const dialog = await browser.$('[role="dialog"]');
  await dialog.waitForDisplayed({ timeout: 10000 });
  for (const id of selects) {
    await browser.waitUntil(() => browser.execute((s) => document.querySelectorAll(`${s} option`).length > 1, id), {
      timeout: 15000,
      timeoutMsg: `${id} never listed its choices`,
    });
  }
  const panel = await rectOf(browser, '[role="dialog"]');
  await settled(browser, wid, panel, folder);
  return panel;
}

// Waits until the window shows, at `rect`, a still picture (no spinner) other than `before`.
export async function waitForStill(wid, rect, before, folder) {
  const shot = (i) => path.join(folder, `still-${i % 2}.png`);
  let last = await crop(wid, rect, shot(0));
  for (let i = 1, until = Date.now() + 30000; ; i++) {
    await sleep(400);
    const now = await crop(wid, rect, shot(i));
    if ((await differingPixels(last, now)) === 0 && (await differingPixels(before, now)) > (rect.width * rect.height) / 50) return;
    if (Date.now() > until) throw new Error("the dialog never settled on its next step");
    last = now;
  }
}

// The machine pages the floor itself links to (not the sidebar), in page order.
export async function floorLinks(browser) {
  const links = () => browser.execute(() => [...document.querySelectorAll('main a[href^="/machines/"]')].map((a) => a.getAttribute("href")));
  await browser.waitUntil(async () => (await links()).length > 0, { timeout: 15000, timeoutMsg: "the floor never listed a machine" });
  return links();
}

// The product's name in the sidebar: dimmed while a dialog's backdrop covers the page.
export const brandOf = (browser) => rectOf(browser, "span.font-semibold", "harbourFox");

// The theme toggle's box while the window shows `theme`.
export const themeToggle = (browser, theme) =>
  rectOf(browser, `button[aria-label="${theme === "light" ? "Switch to dark mode" : "Switch to light mode"}"]`);

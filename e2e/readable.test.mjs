// What the product window shows, read from its pixels: the coloured texts, pills and
// badges stand out from what lies behind them in both themes (4.5:1 for text, 3:1 for
// pills and badges, by the WCAG formula), an unlisted status is still a pill in the
// dark theme, and the empty "Help" submenu opens no blank box. The way through the
// pages is first taken in the automation build, which records where to click and
// how each place looks; the product then takes the same way by xdotool.
import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";

import { crop, run, signIn, sleep, startDevService, startFreshApp, waitForText, waitForWindow, xdotool } from "./harness.mjs";
import {
  click,
  contrast,
  endAll,
  measure,
  modeColour,
  parkPointer,
  pixels,
  shotsFolder,
  startProduct,
  textContrast,
  waitForLook,
} from "./productWindow.mjs";

const shots = shotsFolder("readable-shots");

let service;
let browser;
let product;

afterEach(async () => {
  await endAll({ browser, product, service });
  browser = product = service = undefined;
});

const PILL = '[data-testid="machine-status"]';
// The machine with a reviewed commit and an acknowledged drift commit whose program
// lost its light curtain (a dangerous finding).
const MACHINE = "M03-SealerStation";

// The tour: `look` places are judged, `click` places are clicked once they look as
// measured. `need` is the least contrast; `pill` compares a pill with its card.
function tour(theme) {
  const looks = [
    { look: `production-${theme}`, selector: PILL, text: "production", need: 3 },
    { look: `online-${theme}`, selector: PILL, text: "online", need: 3 },
    { look: `maintenance-${theme}`, selector: PILL, text: "maintenance", need: 3 },
    { look: `offline-${theme}`, selector: PILL, text: "offline", need: 3 },
    { look: `commissioning-${theme}`, selector: PILL, text: "commissioning", need: 3 },
    { look: `commissioning-card-${theme}`, selector: 'main a[href^="/machines/"]', text: "M05-PaintRobot", pillOf: `commissioning-${theme}` },
    { click: `card-${theme}`, selector: 'main a[href^="/machines/"]', text: MACHINE },
    { click: `history-${theme}`, selector: 'main button[role="tab"]', text: "History" },
    { look: `review-${theme}`, selector: "main li span", text: "Review", need: 4.5 },
    { look: `kind-${theme}`, selector: "main li span.text-\\[10px\\]", text: "Restore", need: 4.5 },
    { click: `drift-${theme}`, selector: "main a[data-drift]" },
    { look: `kind-badge-${theme}`, selector: "main span.rounded-full", text: "Drift Detected", need: 3 },
    { click: `compare-${theme}`, selector: "main a", text: "Compare with Parent" },
    { click: `file-${theme}`, selector: "main button", text: "Main.st" },
    { look: `dangerous-${theme}`, selector: 'main li[data-dangerous="true"]', need: 4.5 },
  ];
  return looks;
}

// In the automation build: measures every place of the tour, clicking the click places.
async function measureTour(wid, places) {
  const measured = [];
  for (const place of places) {
    const m = await measure(browser, wid, shots, place.look ?? place.click, place.selector, place.text ?? "");
    measured.push({ ...place, ...m });
    if (place.click) {
      await browser.execute(
        (s, t) => [...document.querySelectorAll(s)].find((e) => e.textContent.includes(t)).click(),
        place.selector,
        place.text ?? "",
      );
    }
  }
  return measured;
}

// In the product: takes the same way, and judges each look from the product's pixels.
async function walkTour(wid, measured) {
  const failures = [];
  const seen = {};
  for (const place of measured) {
    const file = await waitForLook(wid, place.rect, place.look, place.name);
    seen[place.name] = file;
    if (place.click) {
      await click(wid, place.rect);
      await parkPointer(wid);
      continue;
    }
    if (place.pillOf) {
      // The pill's own colour against the colour of the card it sits on.
      const pill = modeColour(await pixels(seen[place.pillOf]));
      const card = modeColour(await pixels(file));
      const ratio = contrast(pill, card);
      console.log(`${place.pillOf} against its card: ${ratio.toFixed(2)}:1`);
      if (ratio < 1.05) failures.push(`${place.pillOf} has its card's colour (${ratio.toFixed(2)}:1)`);
      continue;
    }
    const { ratio, text, background } = await textContrast(file);
    console.log(`${place.name}: ${text} on ${background} ${ratio.toFixed(2)}:1`);
    if (ratio < place.need) failures.push(`${place.name}: ${text} on ${background} is ${ratio.toFixed(2)}:1, below ${place.need}:1`);
  }
  return failures;
}

describe("the product window", () => {
  test("coloured texts, pills and badges are readable in both themes", async () => {
    service = await startDevService();
    browser = await startFreshApp();
    await signIn(browser);
    await waitForText(browser, "machines across");
    const wid = await waitForWindow("^harbourFox$");
    const floorLink = { selector: "aside a", text: "Factory Floor" };

    const light = await measureTour(wid, tour("light"));
    const toDark = await measureTour(wid, [{ click: "theme", selector: 'aside button[title="Switch to dark mode"]' }]);
    const back = await measureTour(wid, [{ click: "floor", ...floorLink }]);
    await waitForText(browser, "machines across");
    const dark = await measureTour(wid, tour("dark"));
    // The product starts where the automation build started: light.
    await measureTour(wid, [{ click: "theme-back", selector: 'aside button[title="Switch to light mode"]' }]);

    await browser.deleteSession();
    browser = undefined;
    await waitForWindow("^harbourFox$", { gone: true });
    product = startProduct();
    const pw = await waitForWindow("^harbourFox$");
    await parkPointer(pw);
    const failures = [
      ...(await walkTour(pw, light)),
      ...(await walkTour(pw, [...toDark, ...back])),
      ...(await walkTour(pw, dark)),
    ];
    assert.deepEqual(failures, []);
  });
});

describe("the menu bar", () => {
  test('the empty "Help" submenu opens no blank box, while "File" opens its items', async () => {
    product = startProduct();
    const wid = await waitForWindow("^harbourFox$");
    await sleep(2000);
    const { stdout } = await run("xwininfo", "-id", wid);
    const width = Number(/Width:\s+(\d+)/.exec(stdout)[1]);
    const left = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(stdout)[1]);
    const top = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(stdout)[1]);
    const bar = { x: 0, y: 0, width, height: 0 };
    // The menu bar: the window's height above the page.
    bar.height = Number(/Height:\s+(\d+)/.exec(stdout)[1]) - 800;
    // The titles in the bar: runs of columns holding dark pixels, left to right.
    const strip = await pixels(await crop(wid, { ...bar, y: -bar.height }, `${shots}/menubar.png`));
    const background = modeColour(strip);
    const inked = [];
    for (let x = 0; x < strip.width; x++) {
      let ink = false;
      for (let y = 0; y < strip.height && !ink; y++) ink = contrast(strip.at(x, y), background) > 2;
      inked.push(ink);
    }
    const titles = [];
    for (let x = 0; x < inked.length; x++) {
      if (!inked[x]) continue;
      const last = titles.at(-1);
      if (last && x - last.end <= 6) last.end = x;
      else titles.push({ start: x, end: x });
    }
    assert.equal(titles.length, 6, `the menu bar shows ${titles.length} titles`);

    // What lies below a title, as the screen shows it (a popup is a window of its own).
    const below = async (title, file) => {
      const x = left + Math.max(0, title.start - 8);
      await run("import", "-window", "root", "-crop", `220x160+${x}+${top + bar.height}`, "+repage", file);
      return file;
    };
    const opened = async (title, name) => {
      const before = await below(title, `${shots}/${name}-before.png`);
      await xdotool("mousemove", String(left + Math.round((title.start + title.end) / 2)), String(top + Math.round(bar.height / 2)));
      await xdotool("click", "1");
      await sleep(800);
      const after = await below(title, `${shots}/${name}-after.png`);
      await xdotool("key", "Escape");
      await sleep(400);
      const { stderr } = await run("compare", "-metric", "AE", "-fuzz", "8%", before, after, "null:");
      return Number.parseFloat(stderr) > 20;
    };
    assert.equal(await opened(titles[1], "file"), true, '"File" opened nothing');
    assert.equal(await opened(titles[5], "help"), false, '"Help" opened a box');
  });
});

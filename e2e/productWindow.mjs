// Helpers for driving the product build with xdotool: the places to click and the
// looks to wait for are measured in the automation build first (both builds draw
// the same page in the same window), and what the product window shows is judged
// from its pixels.
import { execFile } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";

import { clickAt, crop, rectOf, run, startProduct, waitForLook, xdotool } from "./harness.mjs";

// One set of product-window helpers: these live in the harness.
export { startProduct, waitForLook, clickAt as click };

export function shotsFolder(name) {
  const folder = path.join(process.env.HFX_E2E_WORK, name);
  mkdirSync(folder, { recursive: true });
  return folder;
}

// Moves the pointer out of the page's way (onto the menu bar's empty end).
export async function parkPointer(wid) {
  await xdotool("mousemove", "--window", wid, "1270", "2");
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

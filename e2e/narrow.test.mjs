// Narrow windows in the product build, driven by xdotool: what a narrow window cuts
// off and whether the tables scroll sideways under the wheel depend on the real window.
// The places to click and the looks to wait for are measured in the automation build
// first, on the same session.
import assert from "node:assert/strict";
import path from "node:path";
import { afterEach, describe, test } from "node:test";

import {
  clickAt,
  crop,
  go,
  pageTop,
  rectOf,
  run,
  signIn,
  sleep,
  startDevService,
  startFreshApp,
  startProduct,
  waitForLook,
  waitForWindow,
  xdotool,
} from "./harness.mjs";
import { endAll, floorLinks, settled, shotsFolder } from "./productWindow.mjs";

// HFX_E2E_SHOTS keeps the pictures after the run.
const shots = shotsFolder("narrow-shots");
const shot = (name) => path.join(shots, `${name}.png`);

let service;
let browser;
let product;

afterEach(async () => {
  await endAll({ browser, product, service });
  browser = product = service = undefined;
});

describe("narrow windows in the product window", () => {
  test("below 1280 px the tables scroll sideways and every control stays reachable", async () => {
    service = await startDevService();
    browser = await startFreshApp();
    await signIn(browser);
    const auto = await waitForWindow("^harbourFox$");
    const height = (await pageTop(auto)) + 800;
    // A window just shown may still take its default size: repeat until it keeps the new one.
    const widthOf = async (wid) => Number(/Width:\s+(\d+)/.exec((await run("xwininfo", "-id", wid)).stdout)[1]);
    const resize = async (wid, width) => {
      for (const until = Date.now() + 15000; ; ) {
        await xdotool("windowsize", wid, String(width), String(height));
        for (const asked = Date.now(); Date.now() - asked < 1000; await sleep(100)) {
          if ((await widthOf(wid)) === width) return;
        }
        if (Date.now() > until) throw new Error(`the window never took the width ${width}`);
      }
    };
    // The automation build's page as well.
    const resizeAuto = async (width) => {
      await resize(auto, width);
      await browser.waitUntil(() => browser.execute((w) => window.innerWidth === w, width), {
        timeout: 10000,
        timeoutMsg: `the page never took the width ${width}`,
      });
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

    await resizeAuto(800);
    await go(browser, href);
    await (await browser.$("main table")).waitForExist({ timeout: 15000 });
    const heading = await rectOf(browser, "main h1");
    await settled(browser, auto, heading, shots);
    const headingLook = await crop(auto, heading, shot("narrow-heading"));
    const components = await layout();
    const { cut, broken, outside, reachable } = components;
    assert.deepEqual({ cut, broken, outside, reachable }, { cut: [], broken: [], outside: [], reachable: true }, "the components table at 800 px");
    assert.ok(components.scrolls, "at 800 px the components table should be wider than its box");
    const download = await rectOf(browser, 'main button[title="Download bundle"]');
    const downloadLook = await crop(auto, download, shot("narrow-download"));

    await resizeAuto(960);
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
    await resizeAuto(800);
    const floorLink = await rectOf(browser, `main a[href="${href}"]`);
    await settled(browser, auto, floorLink, shots);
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
});

// The import dialog from the keyboard in the product build, driven by xdotool: the
// focus rings in both themes, the hint after the native chooser and where the web
// view's folder picker opens depend on the real window. The places to click and the
// looks to wait for are measured in the automation build first, on the same session.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, test } from "node:test";

import {
  chooseInNativeChooser,
  clickAt,
  crop,
  paths,
  rectOf,
  signIn,
  sleep,
  startEmptyService,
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
  key,
  pointerAway,
  settled,
  shotsFolder,
  switchTheme,
  themeToggle,
  waitForStill,
} from "./productWindow.mjs";

// HFX_E2E_SHOTS keeps the pictures after the run.
const shots = shotsFolder("keyboard-import-shots");
const shot = (name) => path.join(shots, `${name}.png`);

let service;
let browser;
let product;

afterEach(async () => {
  await endAll({ browser, product, service });
  browser = product = service = undefined;
});

describe("keyboard in the import dialog of the product window", () => {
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
    const toggle = await themeToggle(browser, "light");
    const openButton = await rectOf(browser, "main button", "Import Project Folder");
    await settled(browser, auto, openButton, shots);
    const brand = await brandOf(browser);
    await look("import-open-light", openButton);
    await look("brand-light", brand);
    await (await browser.$("button=Import Project Folder")).click();
    const panel = await dialogSettled(browser, auto, [], shots);
    await look("import-panel-light", panel);
    const controls = await dialogControls(browser);
    const folderButton = await rectOf(browser, '[role="dialog"] button', "Choose folder...");
    const importButton = await rectOf(browser, '[role="dialog"] button', "Import");
    await (await browser.$('[role="dialog"] button[aria-label="Close"]')).click();
    await switchTheme(browser, auto, "dark", openButton, shots);
    await look("import-open-dark", openButton);
    await look("brand-dark", brand);
    await (await browser.$("button=Import Project Folder")).click();
    await look("import-panel-dark", await dialogSettled(browser, auto, [], shots));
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
    await assertRings(wid, controls, "import-light", shots);
    await clickAt(wid, controls[byName(controls, "Close")]);
    await waitForLook(wid, brand, refs["brand-light"], "the floor without the dialog");
    await clickAt(wid, toggle);
    await waitForLook(wid, openButton, refs["import-open-dark"], "the dark theme");
    await clickAt(wid, openButton);
    await pointerAway(wid);
    await waitForLook(wid, panel, refs["import-panel-dark"], "the import dialog");
    await assertRings(wid, controls, "import-dark", shots);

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
    await waitForStill(wid, panel, refs["import-panel-dark"], shots);
    await key(wid, "Return");
    await waitForLook(wid, brand, refs["brand-dark"], "the floor without the dialog after Enter");
  });
});

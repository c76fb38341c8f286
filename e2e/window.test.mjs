// The product build itself in the X server, driven by xdotool: the paths that the
// automation build cannot show, because under automation the web view settles its
// file pickers without opening them. The product reads no command line, so it is
// given the session that the automation build signed in with (same home, same
// keyring), and the places to click are measured in the automation build first:
// both builds draw the same page in the same window.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, test } from "node:test";

import {
  bodyText,
  chooseInNativeChooser,
  clickAt as click,
  crop,
  paths,
  rectOf,
  signIn,
  sleep,
  startApp,
  startEmptyService,
  startFreshApp,
  startProduct,
  waitForLook,
  waitForText,
  waitForWindow,
  xdotool,
} from "./harness.mjs";
import { endAll, shotsFolder } from "./productWindow.mjs";

// The chooser that the web view's folder picker opens in this window.
const WEB_PICKER = "^Select Folder$";
const shots = shotsFolder("window-shots");

let service;
let browser;
let product;

afterEach(async () => {
  await endAll({ browser, product, service });
  browser = product = service = undefined;
});

async function escape(window) {
  await xdotool("windowfocus", "--sync", window);
  await xdotool("key", "--clearmodifiers", "Escape");
}

// A project folder of two files below the home folder; `extra` adds names below it.
function projectFolder(name, extra = {}) {
  const folder = path.join(paths.home, "projects", name);
  mkdirSync(path.join(folder, "src"), { recursive: true });
  writeFileSync(path.join(folder, "main.st"), "PROGRAM Main\nEND_PROGRAM\n");
  writeFileSync(path.join(folder, "src", "io.st"), "(* io *)\n");
  for (const [file, text] of Object.entries(extra)) {
    mkdirSync(path.dirname(path.join(folder, file)), { recursive: true });
    writeFileSync(path.join(folder, file), text);
  }
  return folder;
}

// In the automation build, on an empty catalogue: where the floor's import button and
// the dialog's folder and Import buttons are, and how the first two and the disabled
// Import button look. Leaves the dialog open.
async function measureImportDialog() {
  service = await startEmptyService();
  browser = await startFreshApp();
  await signIn(browser);
  await waitForText(browser, "No machines yet");
  const automationWindow = await waitForWindow("^harbourFox$");
  const openButton = await rectOf(browser, "main button", "Import Project Folder");
  const floorLook = await crop(automationWindow, openButton, path.join(shots, "floor.png"));
  await (await browser.$("button=Import Project Folder")).click();
  await (await browser.$('[role="dialog"]')).waitForDisplayed({ timeout: 10000 });
  const folderButton = await rectOf(browser, '[role="dialog"] button', "Choose folder...");
  const importButton = await rectOf(browser, '[role="dialog"] button', "Import");
  // Disabled until a folder's files are read.
  const importLook = await crop(automationWindow, importButton, path.join(shots, "import.png"));
  return { automationWindow, openButton, floorLook, folderButton, importButton, importLook };
}

// Ends the automation session and starts the product on the same session, at the
// import dialog of the empty floor.
async function productAtImportDialog({ openButton, floorLook, importButton, importLook }) {
  await browser.deleteSession();
  browser = undefined;
  await waitForWindow("^harbourFox$", { gone: true });
  product = startProduct();
  const wid = await waitForWindow("^harbourFox$");
  await waitForLook(wid, openButton, floorLook, "the floor's import button");
  await click(wid, openButton);
  await waitForLook(wid, importButton, importLook, "the import dialog");
  return wid;
}

// The upload reached the service: the automation build, started on the same
// session, finds the new machine on the floor.
async function assertImported(name) {
  for (const until = Date.now() + 30000; ; await sleep(500)) {
    browser = await startApp();
    await waitForText(browser, "machines across");
    if ((await bodyText(browser)).includes(name)) break;
    await browser.deleteSession();
    browser = undefined;
    if (Date.now() > until) assert.fail(`${name} never reached the service`);
  }
  assert.match(await bodyText(browser), /1 machines across 1 plants/);
}

describe("the product window", () => {
  test("a folder chosen in the native chooser is read and imported", async () => {
    const folder = projectFolder("Press9Project");
    const measured = await measureImportDialog();
    // How Import looks once the folder's files are read.
    await (await browser.$("button*=Choose folder...")).click();
    await chooseInNativeChooser(folder);
    await (await browser.$("button=Import 2 files")).waitForExist({ timeout: 15000 });
    const readyLook = await crop(measured.automationWindow, measured.importButton, path.join(shots, "import-ready.png"));

    const wid = await productAtImportDialog(measured);
    await click(wid, measured.folderButton);
    await chooseInNativeChooser(folder);
    await waitForWindow("^Select Project Folder$", { gone: true });
    await waitForLook(wid, measured.importButton, readyLook, "Import for the two files read");
    await click(wid, measured.importButton);
    await assertImported("Press9Project");
  });

  test("a folder holding .git imports through the web view's picker with one more click, also after a cancel", async () => {
    const folder = projectFolder("Weld9Project", { ".git/HEAD": "ref: refs/heads/main\n" });

    // Measure in the automation build: the floor's button, the dialog's buttons, and
    // the dialog once it asks for one more click (after a cancelled native chooser).
    const measured = await measureImportDialog();
    const { automationWindow, folderButton, importButton, importLook } = measured;
    await (await browser.$("button*=Choose folder...")).click();
    await escape(await waitForWindow("^Select Project Folder$"));
    await (await browser.$('[data-testid="web-picker-hint"]')).waitForDisplayed({ timeout: 10000 });
    const armedFolderButton = await rectOf(browser, '[role="dialog"] button', "Choose folder...");
    const hint = await rectOf(browser, '[data-testid="web-picker-hint"]');
    const hintLook = await crop(automationWindow, hint, path.join(shots, "hint.png"));
    const wid = await productAtImportDialog(measured);

    // A cancelled native chooser: one more click opens the web view's picker.
    await click(wid, folderButton);
    await escape(await waitForWindow("^Select Project Folder$"));
    await waitForWindow("^Select Project Folder$", { gone: true });
    await waitForLook(wid, hint, hintLook, "the hint after a cancelled chooser");
    await click(wid, armedFolderButton);
    await escape(await waitForWindow(WEB_PICKER));
    await waitForWindow(WEB_PICKER, { gone: true });

    // The hidden folder ends the native walk; one more click, and the web view's picker takes the folder.
    await waitForLook(wid, importButton, importLook, "the dialog without the hint");
    await click(wid, folderButton);
    await chooseInNativeChooser(folder);
    await waitForWindow("^Select Project Folder$", { gone: true });
    await waitForLook(wid, hint, hintLook, "the hint after the walk stopped at .git");
    await click(wid, armedFolderButton);
    await chooseInNativeChooser(folder, WEB_PICKER);
    await waitForWindow(WEB_PICKER, { gone: true });
    await waitForLook(wid, importButton, importLook, "Import enabled for the chosen folder", { same: false });
    await click(wid, importButton);

    await assertImported("Weld9Project");
  });
});

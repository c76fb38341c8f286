// The factory floor in the real window against development services that start
// with an empty catalogue: a project folder imported through the native folder
// chooser (driven with the keyboard), and the demonstration data pulled in.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, afterEach, describe, test } from "node:test";

import {
  callProcedure,
  chooseInNativeChooser,
  paths,
  serviceLogin,
  signIn as signInDemo,
  startApp,
  startEmptyService,
  waitForPath,
} from "./harness.mjs";

let service;
let browser;

// A session left by an earlier file is ended first, so every test signs in to its own service.
async function signIn() {
  const signOut = await browser.$("button=Sign Out");
  const email = await browser.$("#email");
  await browser.waitUntil(async () => (await email.isExisting()) || (await signOut.isExisting()), {
    timeout: 15000,
    timeoutMsg: "neither the sign-in screen nor a signed-in page appeared",
  });
  if (await signOut.isExisting()) {
    await signOut.click();
    await waitForPath(browser, "/login");
  }
  await signInDemo(browser);
}

// The text of the first element matching the selector ("" when there is none).
const bodyText = (selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? "", selector);

async function waitForText(selector, predicate, what) {
  await browser.waitUntil(async () => predicate(await bodyText(selector).catch(() => "")), {
    timeout: 20000,
    timeoutMsg: what,
  });
}

// A window signed in to a service whose catalogue is empty, on the floor's empty state.
async function startOnEmptyFloor() {
  service = await startEmptyService();
  browser = await startApp();
  await signIn();
  await waitForText("main", (t) => t.includes("No machines yet"), "the floor never showed its empty state");
}

// Opens the import dialog from the empty floor.
async function openImportDialog() {
  await (await browser.$("button=Import Project Folder")).click();
  const dialog = await browser.$('[role="dialog"]');
  await dialog.waitForDisplayed({ timeout: 10000 });
  return dialog;
}

const countOf = (selector) => browser.execute((s) => document.querySelectorAll(s).length, selector);

afterEach(async () => {
  await browser?.deleteSession().catch(() => {});
  browser = undefined;
  await service?.stop();
  service = undefined;
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  await service?.stop();
});

describe("factory floor with an empty catalogue", () => {
  test("a project folder chosen in the native chooser becomes a machine on the floor and in the sidebar", async () => {
    const folder = path.join(paths.home, "projects", "Press7Project");
    mkdirSync(path.join(folder, "hmi", "screens"), { recursive: true });
    writeFileSync(path.join(folder, "main.st"), "PROGRAM Main\nEND_PROGRAM\n");
    writeFileSync(path.join(folder, "hmi", "screens", "overview.xml"), "<screen/>\n");
    writeFileSync(path.join(folder, ".notes"), "hidden files stay out of the import\n");
    // A link to nothing cannot be read: it is left out and the walk goes on.
    symlinkSync(path.join(folder, "gone.st"), path.join(folder, "broken.st"));

    await startOnEmptyFloor();
    assert.match(await bodyText("main"), /0 machines across 0 plants/);

    const dialog = await openImportDialog();
    await (await dialog.$("button*=Choose folder...")).click();
    await chooseInNativeChooser(folder);

    await waitForText('[role="dialog"]', (t) => t.includes("Press7Project — 2 files"), "the folder was never read");
    assert.equal(await (await browser.$("#import-machine-name")).getValue(), "Press7Project");
    await (await dialog.$("button=Import 2 files")).click();

    await waitForText('[role="dialog"]', (t) => t.includes("Import complete"), "the import never completed");
    assert.match(await bodyText('[role="dialog"]'), /2 files imported — version 1/);

    // The lists were marked stale: the new machine shows behind the dialog and in the sidebar.
    await waitForText("main", (t) => t.includes("1 machines across 1 plants"), "the floor never refreshed");
    await waitForText("aside", (t) => t.includes("Press7Project"), "the sidebar never showed the new machine");
    assert.equal(await countOf('[data-testid="machine-card"]'), 1);

    await (await dialog.$("button=Done")).click();
    await dialog.waitForExist({ reverse: true, timeout: 5000 });
    assert.match(await bodyText("main"), /Press7Project/);
    assert.doesNotMatch(await bodyText("main"), /No machines yet/);
  });

  // An edit that changes the size, and one that keeps it (caught by the digest of what was read).
  for (const [kind, edited] of [
    ["of another size", "PROGRAM Main\n  (* edited after the pick *)\nEND_PROGRAM\n"],
    ["of the same size", "PROGRAM Evil\nEND_PROGRAM\n"],
  ])
  test(`a file changed after the folder was read, to content ${kind}, is sent as it was read`, async () => {
    const folder = path.join(paths.home, "projects", `Press8Project-${edited.length}`);
    const read = "PROGRAM Main\nEND_PROGRAM\n";
    mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, "main.st"), read);
    writeFileSync(path.join(folder, "io.st"), "VAR_GLOBAL END_VAR\n");

    await startOnEmptyFloor();
    const dialog = await openImportDialog();
    await (await dialog.$("button*=Choose folder...")).click();
    await chooseInNativeChooser(folder);
    await waitForText('[role="dialog"]', (t) => t.includes(`Press8Project-${edited.length} — 2 files`), "the folder was never read");

    // The shell refuses to send a file that no longer holds what was read: the page's bytes go instead.
    writeFileSync(path.join(folder, "main.st"), edited);
    await (await dialog.$("button=Import 2 files")).click();
    await waitForText('[role="dialog"]', (t) => t.includes("Import complete") || t.includes("Try again"), "the import never ended");
    assert.match(await bodyText('[role="dialog"]'), /2 files imported — version 1/);
    // The service keeps each file by the digest of its content: what was read is there, the edit is not.
    const { token } = await serviceLogin();
    const blob = async (text) =>
      callProcedure(token, "commit.getBlobContent", { sha: createHash("sha256").update(text).digest("hex") });
    assert.equal((await blob(read)).result?.data?.json?.content, read);
    assert.equal((await blob(edited)).result, undefined);
  });

  test("pulling the demonstration data fills the floor, its tiles and the drift marks of floor and sidebar", async () => {
    await startOnEmptyFloor();

    await (await browser.$("button=Pull Demo Data")).click();
    await waitForText("main", (t) => !t.includes("No machines yet"), "the demo data never reached the floor");
    await browser.waitUntil(async () => (await countOf('[data-testid="machine-card"]')) > 0, { timeout: 15000 });

    const cards = await countOf('[data-testid="machine-card"]');
    const drifted = await countOf('[data-testid="machine-card"][data-drifted="true"]');
    const plants = await countOf('[data-testid="plant-section"]');
    const tile = async (label) => Number(await bodyText(`[data-testid="tile-${label}"] span.tabular-nums`));
    assert.match(await bodyText("main h1 + p"), new RegExp(`^${cards} machines across \\d+ plants$`));
    assert.ok(plants > 0);
    assert.equal(await tile("Machines"), cards);
    assert.equal(await tile("Drifted"), drifted);
    assert.equal(await tile("Clean"), cards - drifted);

    // The demonstration dataset carries unacknowledged drift.
    assert.ok(drifted > 0, "the demo data shows no drifted machine");
    const banner = await bodyText('[data-testid="drift-banner"]');
    assert.match(banner, new RegExp(`^${drifted} machines? with unacknowledged drift`));
    // The sidebar follows the same machine list: one "drift" pill per drifted machine.
    const sidebarPills = await browser.execute(
      () => [...document.querySelectorAll('aside a[href^="/machines/"] span')].filter((s) => s.textContent === "drift").length,
    );
    assert.equal(sidebarPills, drifted);
    assert.ok((await countOf('aside [data-mark="drift"]')) > 0);
  });

  test("the import dialog keeps the keyboard until its close button gives the focus back", async () => {
    await startOnEmptyFloor();
    const opener = await browser.$("button=Import Project Folder");
    const dialog = await openImportDialog();
    const inDialog = () => browser.execute(() => !!document.activeElement?.closest('[role="dialog"]'));
    assert.equal(await inDialog(), true, "the focus did not move into the dialog");
    for (const keys of [["Tab"], ["Shift", "Tab"]]) {
      for (let i = 0; i < 10; i++) {
        await browser.keys(keys);
        assert.equal(await inDialog(), true, `${keys.join("+")} #${i + 1} left the dialog`);
      }
    }
    // No key closes this dialog.
    await browser.keys(["Escape"]);
    assert.equal(await dialog.isDisplayed(), true);
    await (await dialog.$('button[aria-label="Close"]')).click();
    await dialog.waitForExist({ reverse: true, timeout: 5000 });
    assert.equal(await opener.isFocused(), true, "the focus did not return to the import button");
  });

  test("a hidden folder ends the native walk and hands over to the web view's folder picker", async () => {
    const folder = path.join(paths.home, "projects", "Weld9Project");
    mkdirSync(path.join(folder, ".git"), { recursive: true });
    writeFileSync(path.join(folder, "main.st"), "PROGRAM Main\nEND_PROGRAM\n");
    writeFileSync(path.join(folder, ".git", "HEAD"), "ref: refs/heads/main\n");

    await startOnEmptyFloor();
    const dialog = await openImportDialog();
    // Under automation the web view settles its own file chooser without showing it,
    // so the hand-over is seen on the picker's input.
    await browser.execute(() => {
      const input = document.querySelector('[data-testid="web-folder-picker"]');
      input.addEventListener("click", () => (window.__webPickerOpened = true));
    });
    await (await dialog.$("button*=Choose folder...")).click();
    await chooseInNativeChooser(folder);

    await browser.waitUntil(() => browser.execute(() => window.__webPickerOpened === true), {
      timeout: 15000,
      timeoutMsg: "the web view's folder picker was never opened",
    });
    // The click that started the chooser has long expired: the dialog asks for one more.
    await waitForText('[role="dialog"]', (t) => t.includes("Click the folder button once more"), "no hint for the web picker");
    // Whatever the walk read before it failed is dropped; the names it set stay.
    assert.match(await bodyText('[role="dialog"]'), /Choose folder\.\.\./);
    assert.equal(await (await browser.$("#import-machine-name")).getValue(), "Weld9Project");
    assert.equal(await (await dialog.$("button=Import")).isEnabled(), false);
  });
});

// The machine workspace in the real window against the development service:
// checkout, download into the working directory, an edit on disk, check-in under
// a change request with a reviewer, the draft coming back, and the history views.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { go, machineLinks, paths, signIn, startApp, startDevService, toastWith } from "./harness.mjs";

const COMPONENT = "Main PLC Program";
const MESSAGE = "Raise clamp preset after trial run";

let service;
let browser;
let machineHref;
let headBefore;
let programPath;

const componentRow = () => browser.$(`//tr[td[1][normalize-space()="${COMPONENT}"]]`);

async function rowText() {
  return (await componentRow()).getText();
}

async function waitForRow(predicate, what) {
  await browser.waitUntil(async () => predicate(await rowText()), { timeout: 15000, timeoutMsg: what });
}

async function openDialog() {
  await (await (await componentRow()).$("button=Check In")).click();
  const dialog = await browser.$('[role="dialog"]');
  await dialog.waitForDisplayed({ timeout: 10000 });
  return dialog;
}

// The files the check-in dialog will upload, once it lists any.
const fileLines = () =>
  browser.execute(() => [...document.querySelectorAll('[aria-label="Files to upload"] li')].map((li) => li.textContent));

async function waitForFileLines() {
  await browser.waitUntil(async () => (await fileLines()).length > 0, {
    timeout: 10000,
    timeoutMsg: "the working directory's files were never listed",
  });
  return fileLines();
}

const selectValue = (selector) => browser.execute((s) => document.querySelector(s)?.value ?? null, selector);

// A stand-in file manager, registered as the fresh home's handler for folders,
// which notes every address it is asked to show, and what it inherited of the
// settings the program makes for its web view's sake.
const openedLog = path.join(paths.home, "opened.txt");
const inheritedLog = path.join(paths.home, "inherited.txt");
const webViewSettings = /^(WEBKIT_DISABLE_COMPOSITING_MODE|GDK_GL|__EGL_VENDOR_LIBRARY_FILENAMES)=/;
function installFakeFileManager() {
  const script = path.join(paths.home, "fake-file-manager.sh");
  writeFileSync(script, `#!/bin/sh\nenv > '${inheritedLog}'\nprintf '%s\\n' "$1" >> '${openedLog}'\n`);
  chmodSync(script, 0o755);
  const apps = path.join(process.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    path.join(apps, "hfx-fake-file-manager.desktop"),
    `[Desktop Entry]\nType=Application\nName=Fake File Manager\nExec=${script} %u\nMimeType=inode/directory;\nNoDisplay=true\n`,
  );
  mkdirSync(process.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(
    path.join(process.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\ninode/directory=hfx-fake-file-manager.desktop\n",
  );
}

before(async () => {
  installFakeFileManager();
  service = await startDevService();
  browser = await startApp();
  await signIn(browser);
  // The first machine on the floor that runs a PLC program.
  for (const href of await machineLinks(browser)) {
    await go(browser, href);
    await (await browser.$("h1")).waitForDisplayed({ timeout: 15000 });
    const row = await componentRow();
    if (await row.waitForExist({ timeout: 5000 }).catch(() => false)) {
      machineHref = href;
      break;
    }
  }
  assert.ok(machineHref, `no machine with a ${COMPONENT} component`);
});

after(async () => {
  await browser?.deleteSession();
  await service?.stop();
});

describe("machine workspace", () => {
  test("checking a component out takes its lock", async () => {
    await waitForRow((t) => t.includes("Available"), "the component is not free at start");
    const version = await (await (await componentRow()).$("td:nth-child(3)")).getText();
    headBefore = Number(/^v(\d+)$/.exec(version.trim())[1]);
    await (await (await componentRow()).$("button=Check Out")).click();
    await toastWith(browser, "Component checked out");
    await waitForRow((t) => t.includes("You") && t.includes("Check In"), "the lock never showed as mine");
  });

  test("downloading writes the placeholder program into the working directory", async () => {
    await (await (await componentRow()).$('button[title="Download bundle"]')).click();
    const text = await toastWith(browser, "Files downloaded");
    programPath = /(\/\S*\/program\.st)/.exec(text)?.[1];
    assert.ok(programPath, `no path in the toast: ${text}`);
    assert.ok(programPath.startsWith(path.join(paths.appData, "working") + "/"), programPath);
    assert.ok(existsSync(programPath));
    assert.equal(
      readFileSync(programPath, "utf8"),
      `// ${COMPONENT} — version ${headBefore}\n// Downloaded for offline editing\nPROGRAM Main\n  // PLC program placeholder\nEND_PROGRAM\n`,
    );
    // After the done mark both buttons stand side by side.
    await (await (await componentRow()).$('button[title="Download bundle"]')).waitForExist({ timeout: 8000 });
    await (await (await componentRow()).$('button[title="Open in Finder"]')).waitForExist({ timeout: 1000 });
  });

  test("'Open in Finder' shows the working directory in the file manager", async () => {
    await (await (await componentRow()).$('button[title="Open in Finder"]')).click();
    await browser.waitUntil(() => existsSync(openedLog), {
      timeout: 10000,
      timeoutMsg: "the file manager was never asked to show anything",
    });
    const shown = readFileSync(openedLog, "utf8").trim().split("\n");
    // GIO hands a local folder to the handler as its path.
    assert.deepEqual(shown, [path.dirname(programPath)]);
    const inherited = readFileSync(inheritedLog, "utf8").split("\n");
    assert.deepEqual(inherited.filter((line) => webViewSettings.test(line)), []);
  });

  test("the check-in dialog lists the edited file and brings the draft back after closing", async () => {
    writeFileSync(programPath, "PROGRAM Main\n  ClampPreset := T#450MS;\nEND_PROGRAM\n");
    let dialog = await openDialog();
    assert.deepEqual(await waitForFileLines(), ["program.st51 B"]);

    // The change requests arrive after the dialog opens: wait for them, not for the first paint.
    let crs = [];
    await browser
      .waitUntil(
        async () => {
          crs = await browser.execute(() =>
            [...document.querySelectorAll("#checkin-cr option")].map((o) => ({ value: o.value, text: o.textContent })),
          );
          return crs.some((o) => /^CR-\d+ — /.test(o.text));
        },
        { timeout: 10000 },
      )
      .catch(() => {});
    const cr = crs.find((o) => /^CR-\d+ — /.test(o.text));
    assert.ok(cr, `no change request with an external id: ${JSON.stringify(crs)}`);
    await (await browser.$("#checkin-cr")).selectByAttribute("value", cr.value);
    await browser.waitUntil(
      () => browser.execute(() => document.querySelectorAll("#checkin-reviewer option").length > 1),
      { timeout: 10000, timeoutMsg: "the reviewers never arrived" },
    );
    await (await browser.$("#checkin-reviewer")).selectByIndex(1);
    const reviewer = await selectValue("#checkin-reviewer");
    assert.ok(reviewer);
    await (await dialog.$("p*=This commit will require peer review")).waitForDisplayed();
    await (await browser.$("#checkin-message")).setValue(MESSAGE);
    await browser.pause(900); // past the autosave delay

    await (await dialog.$("button=Cancel")).click();
    await dialog.waitForExist({ reverse: true, timeout: 5000 });

    await openDialog();
    await browser.waitUntil(async () => (await selectValue("#checkin-message")) === MESSAGE, {
      timeout: 10000,
      timeoutMsg: "the message did not come back",
    });
    assert.equal(await selectValue("#checkin-cr"), cr.value);
    assert.equal(await selectValue("#checkin-reviewer"), reviewer);
  });

  test("submitting creates the next version and releases the lock", async () => {
    const dialog = await browser.$('[role="dialog"]');
    await (await dialog.$("button*=Submit Check-in")).click();
    const text = await toastWith(browser, "Check-in complete");
    assert.match(text, new RegExp(`Version ${headBefore + 1} committed \\(1 files uploaded\\)`));
    await dialog.waitForExist({ reverse: true, timeout: 5000 });
    await waitForRow(
      (t) => t.includes(`v${headBefore + 1}`) && t.includes("Available"),
      "the row never showed the new version and a free lock",
    );

    // A successful check-in clears the draft: the next opening starts empty.
    await (await (await componentRow()).$("button=Check Out")).click();
    await waitForRow((t) => t.includes("Check In"), "the second checkout did not take the lock");
    await openDialog();
    await browser.pause(500);
    assert.equal(await selectValue("#checkin-message"), "");
    assert.equal(await selectValue("#checkin-cr"), "");
    await (await browser.$("button=Cancel")).click();
  });

  test("the history shows the new commit in the timeline and the table, with filters", async () => {
    await (await browser.$("button*=History")).click();
    const timelineFirst = await browser.$('ol[aria-label="Commit timeline"] > li');
    await timelineFirst.waitForDisplayed({ timeout: 15000 });
    // textContent: the driver leaves out text of boxes cut with an ellipsis.
    const first = await browser.execute((el) => el.textContent, timelineFirst);
    assert.match(first, new RegExp(`v${headBefore + 1}\\b[\\s\\S]*${MESSAGE}`));
    assert.match(first, /Review/);

    await (await browser.$("button=Manual")).click();
    await (await browser.$(`button=${COMPONENT}`)).click();
    await (await browser.$("button*=Table")).click();
    await browser.waitUntil(async () => (await browser.$$("table tbody tr")).length > 0, { timeout: 15000 });
    const rows = await browser.$$("table tbody tr");
    for (const row of rows) {
      const t = await browser.execute((el) => el.textContent, row);
      assert.match(t, /Manual/);
      assert.match(t, new RegExp(COMPONENT));
    }
    const top = await browser.execute((el) => el.textContent, rows[0]);
    assert.match(top, new RegExp(`^v${headBefore + 1}${MESSAGE}`));
    // The filters survive the switch of view.
    assert.equal(await (await browser.$("button=Manual")).getAttribute("aria-pressed"), "true");
    assert.equal(await (await browser.$(`button=${COMPONENT}`)).getAttribute("aria-pressed"), "true");
  });

  test("the dialog reads nested files through the bridge, leaves hidden entries out and decodes bad bytes", async () => {
    await (await browser.$("button*=Components")).click();
    await waitForRow((t) => t.includes("Check In"), "the component is no longer checked out to me");
    const dir = path.dirname(programPath);
    mkdirSync(path.join(dir, "src", "empty"), { recursive: true });
    mkdirSync(path.join(dir, ".git"), { recursive: true });
    writeFileSync(path.join(dir, ".git", "HEAD"), "ref: refs/heads/main\n");
    writeFileSync(path.join(dir, ".program.st.swp"), "swap");
    writeFileSync(path.join(dir, "src", "io.st"), "é".repeat(600));
    writeFileSync(path.join(dir, "bad.st"), Buffer.from([0x61, 0xff]));

    const dialog = await openDialog();
    // The order is the listing's; "a" + U+FFFD is 4 bytes once encoded again.
    assert.deepEqual((await waitForFileLines()).sort(), ["bad.st4 B", "program.st51 B", "src/io.st1.2 KB"]);
    await (await dialog.$("button=Cancel")).click();
  });

  test("a component never downloaded cannot have its working directory read", async () => {
    // Any other free component of the machine; none of them was downloaded.
    const other = await browser.$(
      `//tbody/tr[td[1][normalize-space()!="${COMPONENT}"]][.//button[normalize-space()="Check Out" and not(@disabled)]]`,
    );
    await other.waitForExist({ timeout: 10000, timeoutMsg: "the machine has no other free component" });
    await (await other.$("button=Check Out")).click();
    await (await other.$("button=Check In")).waitForExist({ timeout: 15000 });
    await (await other.$("button=Check In")).click();
    const dialog = await browser.$('[role="dialog"]');
    await (await dialog.$("div*=Could not read working directory")).waitForDisplayed({ timeout: 10000 });
    await (await dialog.$("button=Cancel")).click();
  });
});

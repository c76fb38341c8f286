// One running instance per user session, in the product build under xdotool: a
// second start brings the running window to the front, ends with status 0 and
// leaves the stored files alone; the window carries the desktop entry's name.
// GTK starts without OpenGL, a setting its child processes do not inherit.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { IDENTIFIER, paths, run, sleep, stopChild, waitForWindow, xdotool } from "./harness.mjs";

const TITLE = "^harbourFox$";
const running = [];

after(async () => {
  for (const child of running) await stopChild(child);
});

function startProduct() {
  const child = spawn(process.env.HFX_PRODUCT_APP, [], { stdio: ["ignore", "ignore", "pipe"] });
  running.push(child);
  let stderr = "";
  child.stderr.on("data", (data) => (stderr += data));
  const exit = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal, stderr })));
  return { child, exit };
}

async function visibleWindows() {
  const { stdout } = await run("xdotool", "search", "--onlyvisible", "--name", TITLE);
  return stdout.trim().split("\n").filter(Boolean);
}

test("a second start shows the running window and ends with status 0, the stored files untouched", async () => {
  // A draft and a stored session of the running instance, in the files a second
  // instance would read and write.
  mkdirSync(paths.appData, { recursive: true });
  const drafts = path.join(paths.appData, "drafts.json");
  const auth = path.join(paths.appData, "auth.json");
  const draftText = JSON.stringify({ "draft:m1:c1": { message: "half-typed check-in", files: ["main.st"] } }, null, 2);
  writeFileSync(drafts, draftText);
  writeFileSync(auth, JSON.stringify({ apiBaseUrl: "http://localhost:3000" }, null, 2));
  const authText = readFileSync(auth, "utf8");

  startProduct();
  const wid = await waitForWindow(TITLE);
  // Out of sight, as if minimised: the second start must bring it back.
  await xdotool("windowunmap", "--sync", wid);
  assert.deepEqual(await visibleWindows(), []);

  const second = startProduct();
  const ended = await Promise.race([second.exit, sleep(20000).then(() => null)]);
  assert.ok(ended, "the second start kept running");
  assert.equal(ended.code, 0, `the second start ended with ${ended.code ?? ended.signal}: ${ended.stderr}`);

  assert.equal(await waitForWindow(TITLE), wid);
  await sleep(1000);
  assert.deepEqual(await visibleWindows(), [wid], "one window, the first instance's");
  assert.equal((await xdotool("getwindowfocus")).trim(), wid, "the running window has the focus");

  assert.equal(readFileSync(drafts, "utf8"), draftText);
  assert.equal(readFileSync(auth, "utf8"), authText);
});

test("the window's class and application id are the desktop entry's name", async () => {
  const wid = await waitForWindow(TITLE);
  const entry = readFileSync(new URL(`../host/desktop/${IDENTIFIER}.desktop`, import.meta.url), "utf8");
  const wmClass = /^StartupWMClass=(.*)$/m.exec(entry)?.[1];
  assert.equal(wmClass, IDENTIFIER);
  const { stdout } = await run("xprop", "-id", wid, "WM_CLASS", "_GTK_APPLICATION_ID");
  assert.match(stdout, new RegExp(`WM_CLASS\\(STRING\\) = "${IDENTIFIER}", "${IDENTIFIER}"`));
  assert.match(stdout, new RegExp(`_GTK_APPLICATION_ID\\(UTF8_STRING\\) = "${IDENTIFIER}"`));
});

test("neither the program nor its web processes load a GL driver: nothing in them draws with GL", async () => {
  await waitForWindow(TITLE);
  const host = running[0].pid;
  const { stdout } = await run("pgrep", "-P", String(host));
  const children = stdout.trim().split("\n").filter(Boolean);
  assert.ok(children.length > 0, "the web view's processes run");
  // Mesa's GLX and EGL vendors, its driver and the driver's code generator.
  for (const pid of [host, ...children])
    assert.doesNotMatch(readFileSync(`/proc/${pid}/maps`, "utf8"), /lib(GLX|EGL)_mesa|_dri\.so|libLLVM/, `process ${pid}`);
});

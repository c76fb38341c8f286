// Checks of the backend in the real window, driven through WebKitWebDriver and
// the automation build: routes reload into the page, the bridge transport's
// own answers, and web storage that survives a restart.
//   node window_check.mjs <harbourfox-desktop-automation>   (under Xvfb and a session bus)
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { remote } from "webdriverio";

const binary = process.argv[2];
const home = mkdtempSync(join(tmpdir(), "hf-window-"));

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

const port = await freePort();
const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env: { ...process.env, HOME: home }, stdio: "ignore" });
// Wait until the driver listens.
for (let i = 0; i < 100; i++) {
  const up = await fetch(`http://127.0.0.1:${port}/status`).then((r) => r.ok, () => false);
  if (up) break;
  await new Promise((r) => setTimeout(r, 100));
}

const open = () =>
  remote({
    hostname: "127.0.0.1", port, path: "/", logLevel: "error", connectionRetryCount: 5,
    capabilities: { "webkitgtk:browserOptions": { binary, args: [] } },
  });

let failed = false;
const check = async (name, fn) => {
  try {
    await fn();
    console.log(`ok - ${name}`);
  } catch (e) {
    failed = true;
    console.log(`not ok - ${name}\n  ${String(e?.message ?? e).split("\n").join("\n  ")}`);
  }
};

try {
  let browser = await open();

  await check("the window shows the embedded page with the bridge object", async () => {
    assert.equal(await browser.getUrl(), "harbourfox://localhost/index.html");
    assert.equal(await browser.execute(() => typeof window.nativeBridge?.invoke), "function");
    assert.equal(await browser.execute(() => document.querySelectorAll("#root").length), 1);
  });

  await check("a route of the document reloads into the page", async () => {
    await browser.url("harbourfox://localhost/machines/12?tab=history");
    assert.equal(await browser.execute(() => document.querySelectorAll("#root").length), 1);
    assert.equal(await browser.execute(() => typeof window.nativeBridge?.invoke), "function");
  });

  await check("the bridge transport refuses raw requests and unknown commands with a bare text", async () => {
    const answers = await browser.executeAsync((done) => {
      // Requests that the page's bridge object did not send are refused
      // before their body is read, whatever it holds.
      const post = (command, body) =>
        fetch("ipc://localhost/" + encodeURIComponent(command), {
          method: "POST", headers: { "Content-Type": "application/json" }, body,
        }).then(async (r) => [r.status, await r.text()]);
      const raw = fetch("ipc://localhost/plugin%3Anowhere%7Cupload", {
        method: "POST", headers: { "Content-Type": "application/octet-stream" }, body: new Uint8Array(4 << 20),
      }).then(async (r) => [r.status, await r.text()]);
      const bridged = window.nativeBridge.invoke("plugin:nowhere|thing", {}).then(
        () => [200, "answered"], (failure) => [400, failure]);
      Promise.all([post("plugin:fs|read_dir", "{not json"), bridged, raw]).then(
        done, (e) => done(String(e)));
    });
    assert.deepEqual(answers, [
      [400, "Command plugin:fs|read_dir not allowed by ACL"],
      [400, "Command plugin:nowhere|thing not allowed by ACL"],
      [400, "Command plugin:nowhere|upload not allowed by ACL"],
    ]);
  });

  await check("inline script is refused by the page's policy", async () => {
    const ran = await browser.executeAsync((done) => {
      window.__inlineRan = false;
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.head.appendChild(s);
      setTimeout(() => done(window.__inlineRan), 100);
    });
    assert.equal(ran, false);
  });

  await browser.execute(() => localStorage.setItem("hf-window-check", "kept"));
  await browser.deleteSession().catch(() => {});

  browser = await open();
  await check("web storage survives a restart", async () => {
    assert.equal(await browser.execute(() => localStorage.getItem("hf-window-check")), "kept");
  });
  await browser.deleteSession().catch(() => {});
} catch (e) {
  failed = true;
  console.log(`not ok - session: ${e?.message ?? e}`);
} finally {
  driver.kill();
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);

// Helpers for end-to-end tests of the real window. scripts/e2e.sh prepares the
// display, the D-Bus session, the keyring, the driver and a fresh home folder;
// these helpers start the application through the driver and talk to it.
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { remote } from "webdriverio";

const env = process.env;
if (!env.HFX_DRIVER_PORT || !env.HFX_APP) {
  throw new Error("run the end-to-end tests through scripts/e2e.sh");
}

export const IDENTIFIER = "com.harbourfox.desktop";
export const APP_ORIGIN = "harbourfox://localhost";
// The one settings file the application is built from: the development service's
// address, the demonstration accounts and their password.
export const settings = JSON.parse(readFileSync(new URL("../host/settings.json", import.meta.url), "utf8"));
export const [DEMO_EMAIL] = settings.demoAccountEmails;

export const paths = {
  home: env.HOME,
  appData: path.join(env.XDG_DATA_HOME, IDENTIFIER),
  cache: path.join(env.XDG_CACHE_HOME, IDENTIFIER),
};

// Starts the application under the driver and waits until its page holds the bridge.
export async function startApp() {
  const browser = await remote({
    hostname: "127.0.0.1",
    port: Number(env.HFX_DRIVER_PORT),
    path: "/",
    logLevel: "error",
    connectionRetryCount: 0,
    capabilities: {
      "webkitgtk:browserOptions": { binary: env.HFX_APP, args: [] },
    },
  });
  await browser.waitUntil(() => browser.execute(() => typeof window.nativeBridge === "object"), {
    timeout: 15000,
    timeoutMsg: "the page never got its bridge object",
  });
  return browser;
}

// Calls nativeBridge.invoke inside the page. Gives {ok, value} or {ok: false, failure, type};
// a bytes answer comes back as {bytes: [...]}. `args` may be {bytes: [...]} for a raw body.
export async function invoke(browser, command, args = {}, headers) {
  return browser.execute(
    async (command, args, headers) => {
      const body = args && Array.isArray(args.bytes) ? new Uint8Array(args.bytes) : args;
      try {
        const value = await window.nativeBridge.invoke(command, body, headers ? { headers } : undefined);
        const bytes = Object.prototype.toString.call(value) === "[object ArrayBuffer]";
        return { ok: true, value: bytes ? { bytes: Array.from(new Uint8Array(value)) } : value };
      } catch (error) {
        // Not "error": the WebDriver client reads a result with that key as a failed command.
        return { ok: false, failure: error, type: typeof error };
      }
    },
    command,
    args,
    headers ?? null,
  );
}

// Reads a whole response body through the bridge, piece by piece.
export async function readBody(browser, rid) {
  const parts = [];
  for (let pieces = 0; ; pieces++) {
    const piece = await invoke(browser, "plugin:http|fetch_read_body", { rid });
    if (!piece.ok) throw new Error(`body read failed: ${piece.failure}`);
    const b = piece.value.bytes;
    if (b[b.length - 1] === 1) return { bytes: Buffer.concat(parts), pieces };
    parts.push(Buffer.from(b.slice(0, -1)));
  }
}

// A plain HTTP server on the development service's address (localhost:3000),
// for tests that need to see what the client sent. `handler(req, body, res)`.
export async function startLoopback(handler, port = 3000) {
  const seen = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      handler(req, body, res);
    });
  });
  // "localhost" may resolve to either loopback address: listen on both.
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen({ port, host: "::", ipv6Only: false }, resolve);
  });
  return {
    seen,
    url: `http://localhost:${port}`,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Ends a started child process and waits for it.
export function stopChild(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) return resolve();
    child.once("exit", resolve);
    child.kill("SIGTERM");
  });
}

// Whether something listens on the loopback port.
export const portOpen = (port) =>
  new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1");
    s.once("connect", () => (s.destroy(), resolve(true)));
    s.once("error", () => resolve(false));
  });

// Starts the local development service on localhost:`port` with a database of its
// own; with `demo`, it holds the demonstration data (sign in with DEMO_ACCOUNT_EMAILS
// and DEMO_PASSWORD from host/settings.json). `db` names the database of an earlier
// run to start on again.
export async function startDevService({ port = 3000, db, demo = true } = {}) {
  db ??= path.join(mkdtempSync(path.join(env.HFX_E2E_WORK ?? tmpdir(), "devservice-")), "dev.db");
  const child = spawn(
    env.HFX_DEVSERVICE,
    ["--listen", `localhost:${port}`, "--db", db, ...(demo ? ["--demo"] : [])],
    { stdio: ["ignore", "inherit", "inherit"] },
  );
  for (const until = Date.now() + 15000; !(await portOpen(port)); await sleep(100)) {
    if (child.exitCode !== null) throw new Error(`the development service ended with ${child.exitCode}`);
    if (Date.now() > until) throw new Error(`nothing listens on port ${port}`);
  }
  return {
    url: `http://localhost:${port}`,
    db,
    child,
    stop: () => stopChild(child),
  };
}

// Starts the application without a session or a theme: the test files share one
// home folder, so a first window forgets what another file left behind and a
// second one starts from the cleaned store.
export async function startFreshApp() {
  const browser = await startApp();
  await forgetSession(browser);
  await browser.deleteSession();
  return startApp();
}

// Removes the stored session token and the chosen theme.
export async function forgetSession(browser) {
  await invoke(browser, "plugin:keyring|delete", { account: "session-token" });
  await browser.execute(() => localStorage.removeItem("hf-theme"));
}

export const currentPath = async (browser) => new URL(await browser.getUrl()).pathname;

// Waits until the window's path is `expected`, or passes `expected` when it is a test.
export async function waitForPath(browser, expected, what = expected) {
  const reached = typeof expected === "function" ? expected : (p) => p === expected;
  await browser.waitUntil(async () => reached(await currentPath(browser)), {
    timeout: 15000,
    timeoutMsg: `the window never reached ${what} (at ${await currentPath(browser)})`,
  });
}

// Fills the sign-in screen and sends it; the caller judges the outcome.
export async function submitSignIn(
  browser,
  { email = DEMO_EMAIL, password = settings.demoPassword, server = settings.devServiceUrl } = {},
) {
  await waitForPath(browser, "/login");
  await (await browser.$("#email")).setValue(email);
  await (await browser.$("#password")).setValue(password);
  await (await browser.$("button*=Server")).click();
  const field = await browser.$('input[type="url"]');
  await field.clearValue();
  await field.setValue(server);
  await (await browser.$('button[type="submit"]')).click();
}

// Signs in (the demo account on the development service unless told otherwise)
// and waits for the factory floor.
export async function signIn(browser, credentials) {
  await submitSignIn(browser, credentials);
  await waitForPath(browser, "/dashboard");
}

// Signs in to the development service over HTTP, beside the window: {token, user}.
export async function serviceLogin(email = DEMO_EMAIL) {
  const response = await fetch(`${settings.devServiceUrl}/api/auth/desktop-login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email, password: settings.demoPassword }),
  });
  if (!response.ok) throw new Error(`sign-in as ${email}: ${response.status}`);
  return response.json();
}

// Calls a procedure of the development service with a session token, a query by GET
// and a mutation by POST; gives the answer's JSON as the service sent it.
export async function callProcedure(token, procedure, input, { mutation = false } = {}) {
  const headers = { Authorization: `Bearer ${token}`, "Content-Type": "application/json" };
  const url = `${settings.devServiceUrl}/api/trpc/${procedure}`;
  const response = mutation
    ? await fetch(url, { method: "POST", headers, body: JSON.stringify({ json: input }) })
    : await fetch(input === undefined ? url : `${url}?input=${encodeURIComponent(JSON.stringify({ json: input }))}`, { headers });
  return response.json();
}

// Moves inside the document by its router, as a link would.
export async function go(browser, href) {
  await browser.execute((to) => {
    window.history.pushState({}, "", to);
    window.dispatchEvent(new PopStateEvent("popstate"));
  }, href);
  await waitForPath(browser, href);
}

export const bodyText = (browser) => browser.execute(() => document.body.innerText);

// Waits until the page's visible text holds `text`.
export async function waitForText(browser, text, { timeout = 15000, what = `"${text}" never showed` } = {}) {
  await browser.waitUntil(async () => (await bodyText(browser)).includes(text), { timeout, timeoutMsg: what });
}

// Waits for a toast holding `text` and gives its visible text (a toast still sliding
// in shows none yet).
export async function toastWith(browser, text) {
  const toast = await browser.$(`//li[@data-sonner-toast][contains(., "${text}")]`);
  await toast.waitForExist({ timeout: 15000, timeoutMsg: `no toast with "${text}"` });
  let shown = "";
  await browser.waitUntil(async () => (shown = await toast.getText()).includes(text), {
    timeout: 15000,
    timeoutMsg: `the toast with "${text}" never showed it`,
  });
  return shown;
}

// The machine pages the floor links to, once it lists any.
export async function machineLinks(browser) {
  const links = () =>
    browser.execute(() => [
      ...new Set([...document.querySelectorAll('a[href^="/machines/"]')].map((a) => a.getAttribute("href"))),
    ]);
  await browser.waitUntil(async () => (await links()).length > 0, {
    timeout: 15000,
    timeoutMsg: "the floor never listed a machine",
  });
  return links();
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The development service without its demonstration data: the catalogue is empty.
// Port 3000 is the only one the HTTP scope admits, so wait for it to be free and
// make sure it is this child that answers there.
// `db` names a database file to keep (a fresh one by default).
export async function startEmptyService({ db } = {}) {
  for (const until = Date.now() + 120000; await portOpen(3000); await sleep(250)) {
    if (Date.now() > until) throw new Error("port 3000 stays taken by another program");
  }
  const service = await startDevService({ db, demo: false });
  await sleep(200);
  if (service.child.exitCode !== null) throw new Error(`the development service ended with ${service.child.exitCode}`);
  return service;
}

export function xdotool(...args) {
  return new Promise((resolve, reject) =>
    execFile("xdotool", args, { timeout: 20000 }, (error, stdout) => (error ? reject(error) : resolve(stdout))),
  );
}

// Picks the folder in the native chooser from the keyboard: leave the recent-files
// view for the home folder (where Open can accept a folder), type the path into the
// location field and accept it.
export async function chooseInNativeChooser(folder, title = "^Select Project Folder$") {
  const [window] = (await xdotool("search", "--sync", "--name", title)).trim().split("\n");
  await xdotool("windowfocus", "--sync", window);
  await sleep(300);
  await xdotool("key", "--clearmodifiers", "alt+Home");
  await sleep(500);
  await xdotool("key", "--clearmodifiers", "ctrl+l");
  await sleep(200);
  await xdotool("type", "--delay", "15", folder);
  await sleep(500);
  // The location field completes a folder name inline, selected: drop the suggestion.
  await xdotool("key", "Delete");
  await sleep(200);
  await xdotool("key", "Return");
}

// Windows of the X server, as xdotool and ImageMagick see them.
export const run = (tool, ...args) =>
  new Promise((resolve, reject) =>
    execFile(tool, args, { timeout: 30000 }, (error, stdout, stderr) =>
      error && error.code !== 1 ? reject(error) : resolve({ code: error ? 1 : 0, stdout, stderr }),
    ),
  );

async function visibleWindows(name) {
  const { stdout } = await run("xdotool", "search", "--onlyvisible", "--name", name);
  return stdout.trim().split("\n").filter(Boolean);
}

export async function waitForWindow(name, { gone = false, timeout = 30000 } = {}) {
  for (const until = Date.now() + timeout; ; await sleep(200)) {
    const windows = await visibleWindows(name);
    if (gone ? windows.length === 0 : windows.length > 0) return windows[0];
    if (Date.now() > until) throw new Error(`window ${name} ${gone ? "never closed" : "never appeared"}`);
  }
}

// Where the page (800 pixels high) starts inside the X window: below the menu bar.
export async function pageTop(wid) {
  const { stdout } = await run("xwininfo", "-id", wid);
  return Number(/Height:\s+(\d+)/.exec(stdout)[1]) - 800;
}

// The page box of the first element matching a CSS selector and holding a text.
export const rectOf = (browser, selector, text = "") =>
  browser.execute(
    (s, t) => {
      const el = [...document.querySelectorAll(s)].find((e) => e.textContent.includes(t));
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
    },
    selector,
    text,
  );

export async function crop(wid, rect, file) {
  const top = await pageTop(wid);
  await run("import", "-window", wid, "-crop", `${rect.width}x${rect.height}+${rect.x}+${rect.y + top}`, "+repage", file);
  return file;
}

// The product build, started on whatever session the automation build left behind.
export function startProduct() {
  const child = spawn(env.HFX_PRODUCT_APP, [], { stdio: ["ignore", "inherit", "inherit"] });
  return { stop: () => stopChild(child) };
}

// A click in the middle of a page box of the window `wid`.
export async function clickAt(wid, rect) {
  const top = await pageTop(wid);
  await xdotool("mousemove", "--window", wid, String(rect.x + Math.round(rect.width / 2)), String(rect.y + top + Math.round(rect.height / 2)));
  await xdotool("click", "1");
}

// The number of pixels that differ between two pictures of the same size (8 % of
// colour apart counts as equal), or NaN when they cannot be compared.
export async function differingPixels(a, b) {
  const { stderr } = await run("compare", "-metric", "AE", "-fuzz", "8%", a, b, "null:").catch(() => ({ stderr: "" }));
  return Number.parseFloat(stderr);
}

// Waits until the window `wid` shows, at `rect`, what `reference` shows (or, with
// `same: false`, something else). Only a fresh capture is judged.
export async function waitForLook(wid, rect, reference, what, { same = true, timeout = 30000 } = {}) {
  const file = path.join(path.dirname(reference), `now-${path.basename(reference)}`);
  for (const until = Date.now() + timeout; ; await sleep(250)) {
    if (await crop(wid, rect, file).then(() => true, () => false)) {
      const differing = await differingPixels(reference, file);
      if (Number.isFinite(differing) && (differing <= (rect.width * rect.height) / 50) === same) return file;
    }
    if (Date.now() > until) throw new Error(`the product window never showed ${what}`);
  }
}

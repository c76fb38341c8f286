// Helpers for end-to-end tests of the real window. scripts/e2e.sh prepares the
// display, the D-Bus session, the keyring, the driver and a fresh home folder;
// these helpers start the application through the driver and talk to it.
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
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

async function waitForPort(port, timeoutMs) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, "127.0.0.1");
      s.once("connect", () => (s.destroy(), resolve(true)));
      s.once("error", () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`nothing listens on port ${port}`);
}

// Starts the local development service with the demonstration data on
// localhost:3000 and a database of its own. Sign in with DEMO_ACCOUNT_EMAILS
// and DEMO_PASSWORD from host/settings.json.
export async function startDevService({ port = 3000 } = {}) {
  const dir = mkdtempSync(path.join(env.HFX_E2E_WORK ?? tmpdir(), "devservice-"));
  const child = spawn(
    env.HFX_DEVSERVICE,
    ["--listen", `localhost:${port}`, "--db", path.join(dir, "dev.db"), "--demo"],
    { stdio: ["ignore", "inherit", "inherit"] },
  );
  await waitForPort(port, 15000);
  return {
    url: `http://localhost:${port}`,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once("exit", resolve);
        child.kill("SIGTERM");
      }),
  };
}

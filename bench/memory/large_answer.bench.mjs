// Memory benchmark, run by hand through bench/memory/run.sh (never in CI): the
// page reads a large answer through the bridge piece by piece and drops every
// piece, as a body reader that discards does. Reports the resident memory of
// the application and its web process before, right after and a while after.
// HFX_BENCH_MODE: "raw" (bridge calls alone), "stream" (the page's body stream,
// as its fetch function builds it, read by a reader that drops each chunk) or
// "arrayBuffer" (the whole body taken with Response.arrayBuffer(), then dropped)
// or "json" (Response.json(), as the page takes its answers).
import { readdirSync, readFileSync } from "node:fs";
import { after, before, test } from "node:test";

import { paths, startApp, startLoopback } from "../../e2e/harness.mjs";

const MB = 1 << 20;
const SIZE = Number(process.env.HFX_BENCH_MB ?? 2048) * MB;
const MODE = process.env.HFX_BENCH_MODE ?? "stream";
let browser;
let server;

before(async () => {
  server = await startLoopback((req, body, res) => {
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": SIZE });
    const chunk = Buffer.alloc(4 * MB, 7);
    let left = SIZE;
    const pump = () => {
      while (left > 0) {
        const n = Math.min(left, chunk.length);
        left -= n;
        if (!res.write(n === chunk.length ? chunk : chunk.subarray(0, n))) return res.once("drain", pump);
      }
      res.end();
    };
    pump();
  });
  browser = await startApp();
  await browser.setTimeout({ script: 600_000 });
});

after(async () => {
  await browser?.deleteSession();
  await server?.stop();
});

// The application (the process whose home is this run's) and its children.
function processes() {
  const ours = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const env = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
      const cmd = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (env.includes(`HOME=${paths.home}`) && /harbourfox|WebKit/.test(cmd)) ours.push({ pid, cmd });
    } catch {
      // gone, or not ours to read
    }
  }
  return ours;
}

function memory() {
  const out = {};
  for (const { pid, cmd } of processes()) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const field = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+)`, "m"))?.[1] ?? 0) / 1024;
      out[`${cmd}(${pid})`] = { rss: field("Rss").toFixed(0), pss: field("Pss").toFixed(0), anon: field("Anonymous").toFixed(0) };
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

test(`${SIZE / MB} MB answer read and dropped (${MODE})`, async (t) => {
  await pause(2000);
  t.diagnostic(`before: ${JSON.stringify(memory())}`);
  // Started in the page and polled: one driver command may not wait minutes.
  await browser.execute((mode, SIZE_IN_PAGE) => {
    window.benchResult = undefined;
    const work = async () => {
      const invoke = window.nativeBridge.invoke;
      const start = performance.now();
      const rid = await invoke("plugin:http|fetch", { clientConfig: { method: "GET", url: "http://localhost:3000/large", headers: [], data: null } });
      const head = await invoke("plugin:http|fetch_send", { rid });
      let bytes = 0;
      let pieces = 0;
      const read = async () => {
        pieces++;
        return new Uint8Array(await invoke("plugin:http|fetch_read_body", { rid: head.rid }));
      };
      if (mode === "raw") {
        for (;;) {
          const piece = await read();
          if (piece[piece.length - 1] === 1) break;
          bytes += piece.length - 1;
        }
        return { bytes, pieces, ms: performance.now() - start };
      }
      // The body stream as the page's fetch function makes it.
      const stream = new ReadableStream({
        async pull(controller) {
          const piece = await read();
          if (piece[piece.length - 1] === 1) return controller.close();
          controller.enqueue(piece.slice(0, piece.length - 1));
        },
      });
      const response = new Response(stream, { status: 200 });
      if (mode === "arrayBuffer") {
        bytes = (await response.arrayBuffer()).byteLength;
      } else if (mode === "json") {
        // How the page takes its answers; this body is no JSON, so it fails.
        const outcome = await response.json().then(() => "parsed", (e) => String(e));
        return { bytes: SIZE_IN_PAGE, pieces, ms: performance.now() - start, outcome };
      } else {
        const reader = response.body.getReader();
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          bytes += value.length;
        }
      }
      return { bytes, pieces, ms: performance.now() - start };
    };
    work().then(
      (r) => (window.benchResult = r),
      (e) => (window.benchResult = { failure: String(e) }),
    );
  }, MODE, SIZE);
  let result;
  let peak = 0;
  while (!(result = await browser.execute(() => window.benchResult))) {
    for (const [name, m] of Object.entries(memory())) if (name.startsWith("WebKitWebProces")) peak = Math.max(peak, Number(m.rss));
    await pause(1000);
  }
  if (result.failure) throw new Error(result.failure);
  t.diagnostic(`web process peak RSS while reading: ${peak} MB`);
  t.diagnostic(`read ${result.bytes} bytes in ${result.pieces} pieces, ${result.ms.toFixed(0)} ms${result.outcome ? ` (${result.outcome})` : ""}`);
  t.diagnostic(`right after: ${JSON.stringify(memory())}`);
  for (const wait of [10, 30]) {
    await pause(wait === 10 ? 10_000 : 20_000);
    t.diagnostic(`after ${wait} s: ${JSON.stringify(memory())}`);
  }
});

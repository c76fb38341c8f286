// Bridge benchmark, run by hand through bench/bridge/run.sh (never in CI):
// the round-trip time of a bridge call, 2,000 small files read one call each
// (as the check-in dialog reads a working directory) with a few or many calls
// in flight, and a 50 MB request body sent through plugin:http|fetch beside curl
// posting the same bytes to the same server.
// The body handed over as a list of numbers crosses as JSON, a number per
// byte, and is timed at a smaller size (HFX_BENCH_LIST_MB): at 50 MB it takes
// minutes and gigabytes, which is why the page hands over bytes.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { paths, startApp, startLoopback } from "../../e2e/harness.mjs";

const MB = 1 << 20;
const SIZE = Number(process.env.HFX_BENCH_MB ?? 50) * MB;
const LIST_SIZE = Math.min(SIZE, Number(process.env.HFX_BENCH_LIST_MB ?? 5) * MB);
let browser;
let server;
// Figures for bench/builds.mjs, which sets several builds side by side.
const rows = [];

before(async () => {
  server = await startLoopback((req, body, res) => {
    res.setHeader("Content-Type", "application/json");
    res.end(JSON.stringify({ size: body.length }));
  });
  browser = await startApp();
});

after(async () => {
  await browser?.deleteSession();
  await server?.stop();
  if (process.env.HFX_BENCH_OUT) {
    writeFileSync(process.env.HFX_BENCH_OUT, JSON.stringify({ build: process.env.BUILD_DIR ?? "build", columns: ["ms"], rows }));
  }
});

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

test("bridge round trip", async (t) => {
  // The page's clock is coarse (1 ms here), so the calls are timed as a run.
  const { calls, ms } = await browser.execute(async () => {
    for (let i = 0; i < 20; i++) await window.nativeBridge.invoke("plugin:app|version");
    const calls = 500;
    const start = performance.now();
    for (let i = 0; i < calls; i++) await window.nativeBridge.invoke("plugin:app|version");
    return { calls, ms: performance.now() - start };
  });
  t.diagnostic(`round trip: ${(ms / calls).toFixed(3)} ms per call over ${calls} calls`);
  rows.push(["round trip, per call", ms / calls]);
});

test("2,000 files of about 1 KB, one read each", async (t) => {
  const folder = path.join(paths.appData, "working", "bench");
  for (let i = 0; i < 2000; i++) {
    if (i % 100 === 0) mkdirSync(path.join(folder, `unit_${i / 100}`), { recursive: true });
    writeFileSync(path.join(folder, `unit_${Math.floor(i / 100)}`, `prog_${i}.st`), `PROGRAM prog_${i}\n`.repeat(64));
  }
  for (const inFlight of [8, 32]) {
    const times = [];
    for (let run = 0; run < 3; run++) {
      times.push(await browser.execute(async (inFlight) => {
        const files = Array.from({ length: 2000 }, (_, i) => `working/bench/unit_${Math.floor(i / 100)}/prog_${i}.st`);
        const start = performance.now();
        let next = 0;
        const reader = async () => {
          while (next < files.length) {
            const i = next++;
            const path = files[i];
            const bytes = await window.nativeBridge.invoke("plugin:fs|read_text_file", { path, options: { baseDir: 14 } });
            if (bytes.byteLength !== 64 * `PROGRAM prog_${i}\n`.length) throw new Error(`${path}: ${bytes.byteLength} bytes`);
          }
        };
        await Promise.all(Array.from({ length: inFlight }, reader));
        return performance.now() - start;
      }, inFlight));
    }
    t.diagnostic(`2,000 reads, ${inFlight} in flight: median ${median(times).toFixed(0)} ms (runs: ${times.map((x) => x.toFixed(0)).join(" ")})`);
    rows.push([`2,000 file reads, ${inFlight} in flight`, median(times)]);
  }
});

test(`${SIZE / MB} MB request body: bridge against curl`, async (t) => {
  const runs = [];
  for (let run = 0; run < 3; run++) {
    const r = await browser.execute(async (size) => {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i++) bytes[i] = i & 255;
      const start = performance.now();
      const data = Array.from(bytes);
      const listed = performance.now();
      const rid = await window.nativeBridge.invoke("plugin:http|fetch", {
        clientConfig: { method: "POST", url: "http://localhost:3000/upload", headers: [["content-type", "application/octet-stream"]], data },
      });
      const created = performance.now();
      const head = await window.nativeBridge.invoke("plugin:http|fetch_send", { rid });
      const answered = performance.now();
      await window.nativeBridge.invoke("plugin:http|fetch_cancel_body", { rid: head.rid });
      return { list: listed - start, fetch: created - listed, send: answered - created, total: answered - start, status: head.status };
    }, LIST_SIZE);
    runs.push(r);
  }
  // The same request with the body handed over as bytes rather than a list of numbers.
  const typed = [];
  for (let run = 0; run < 3; run++) {
    typed.push(await browser.execute(async (size) => {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i++) bytes[i] = i & 255;
      const start = performance.now();
      const rid = await window.nativeBridge.invoke("plugin:http|fetch", {
        clientConfig: { method: "POST", url: "http://localhost:3000/upload", headers: [], data: bytes },
      });
      const created = performance.now();
      const head = await window.nativeBridge.invoke("plugin:http|fetch_send", { rid });
      const total = performance.now() - start;
      await window.nativeBridge.invoke("plugin:http|fetch_cancel_body", { rid: head.rid });
      return { total, fetch: created - start, send: total - (created - start) };
    }, SIZE));
  }
  const received = server.seen.at(-1).body.length;
  if (received !== SIZE) throw new Error(`server received ${received} bytes`);

  const file = path.join(paths.home, "upload.bin");
  const buf = Buffer.alloc(SIZE);
  for (let i = 0; i < SIZE; i++) buf[i] = i & 255;
  writeFileSync(file, buf);
  const curl = [];
  for (let run = 0; run < 3; run++) {
    // Asynchronous: the server answering curl runs in this very process.
    const { stdout: seconds } = await promisify(execFile)("curl", ["-s", "-o", "/dev/null", "-w", "%{time_total}", "--data-binary", `@${file}`,
      "-H", "Content-Type: application/octet-stream", "http://localhost:3000/upload"]);
    curl.push(Number(seconds) * 1000);
  }
  const bridge = median(runs.map((r) => r.total));
  const best = runs.reduce((a, b) => (a.total < b.total ? a : b));
  t.diagnostic(`bridge, body as a list of ${LIST_SIZE / MB} MB: median ${bridge.toFixed(0)} ms (best run: list ${best.list.toFixed(0)} ms, fetch ${best.fetch.toFixed(0)} ms, send ${best.send.toFixed(0)} ms)`);
  const bestTyped = typed.reduce((a, b) => (a.total < b.total ? a : b));
  t.diagnostic(`bridge, body as bytes: median ${median(typed.map((r) => r.total)).toFixed(0)} ms (best run: fetch ${bestTyped.fetch.toFixed(0)} ms, send ${bestTyped.send.toFixed(0)} ms)`);
  t.diagnostic(`curl:   median ${median(curl).toFixed(0)} ms`);
  t.diagnostic(`ratio:  ${(median(typed.map((r) => r.total)) / median(curl)).toFixed(1)} x curl (body as bytes)`);
  rows.push([`${SIZE / MB} MB body as bytes`, median(typed.map((r) => r.total))]);
  rows.push([`${SIZE / MB} MB body, curl`, median(curl)]);
  rows.push([`${LIST_SIZE / MB} MB body as a list`, bridge]);
});

// Project import benchmark, run by hand through bench/import/run.sh (never in CI):
// folders of growing size imported through the real dialog (native chooser,
// walk over the bridge, multipart upload through the window's fetch), each into
// an empty catalogue. The upload time runs in the page from the click on Import
// to "Import complete" in the dialog; beside it curl posts the same files to the
// same loopback server, the two alternated HFX_BENCH_RUNS times (medians, ratio
// last). Also the web process's peak resident memory above its level before the
// upload, and its memory 10 s after the dialog was closed with "Done" beside its
// level before the dialog opened. The service's own body limit plays no part: a
// loopback server in front of it takes the upload itself and passes every other
// request on.
import { execFile } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { promisify } from "node:util";
import { after, test } from "node:test";

import { chooseInNativeChooser, signIn, sleep, startApp, startDevService } from "../../e2e/harness.mjs";

const MB = 1 << 20;
const FILE_MB = 25;
const SIZES = (process.env.HFX_BENCH_SIZES ?? "50 100 200 400 800").split(/\s+/).map(Number);
const RUNS = Number(process.env.HFX_BENCH_RUNS ?? 3);
// The web process is stopped above this, so that a runaway import cannot take the machine down.
const RSS_CAP_MB = Number(process.env.HFX_BENCH_RSS_CAP_MB ?? 6144);
const work = process.env.HFX_E2E_WORK;
const rows = [];

// The upload is answered here; everything else goes to the development service on 3001.
function startFront() {
  const server = http.createServer((req, res) => {
    if (req.method === "POST" && req.url === "/api/agent/sync") {
      let files = 0;
      let tail = "";
      req.on("data", (chunk) => {
        const text = tail + chunk.toString("latin1");
        files += text.split('filename="').length - 1;
        tail = text.slice(-16);
      });
      req.on("end", () => {
        res.setHeader("Content-Type", "application/json");
        res.end(JSON.stringify({ fileCount: files, versionNo: 1 }));
      });
      return;
    }
    const inner = http.request({ host: "127.0.0.1", port: 3001, method: req.method, path: req.url, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    inner.on("error", () => res.destroy());
    req.pipe(inner);
  });
  return new Promise((resolve) => server.listen({ port: 3000, host: "::", ipv6Only: false }, () => resolve(server)));
}

// The web process of the application under test: a child of the process running
// HFX_APP in this network namespace (other runs on the machine have their own).
function webProcess() {
  const app = realpathSync(process.env.HFX_APP);
  const ns = readlinkSync("/proc/self/ns/net");
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== app || readlinkSync(`/proc/${pid}/ns/net`) !== ns) continue;
      for (const child of readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/)) {
        if (child && readFileSync(`/proc/${child}/comm`, "utf8").startsWith("WebKitWebProces")) return Number(child);
      }
    } catch {
      // a process that ended meanwhile
    }
  }
  throw new Error("no web process found");
}

const rssMb = (pid) => {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
  } catch {
    return NaN;
  }
};

function makeFolder(mb) {
  const folder = path.join(work, `project-${mb}`);
  mkdirSync(folder, { recursive: true });
  const file = Buffer.alloc(FILE_MB * MB);
  for (let i = 0; i < file.length; i++) file[i] = (i * 7919) & 255;
  for (let i = 0; i < mb / FILE_MB; i++) writeFileSync(path.join(folder, `part_${i}.bin`), file);
  return folder;
}

async function curlUpload(folder) {
  const args = ["-s", "-o", "/dev/null", "-w", "%{time_total}", "-F", "deviceId=bench", "-F", "message=bench", "-F", "kind=baseline"];
  for (const name of readdirSync(folder)) args.push("-F", `file=@${path.join(folder, name)};filename=${name};type=application/octet-stream`);
  args.push("http://localhost:3000/api/agent/sync");
  const { stdout } = await promisify(execFile)("curl", args);
  return Number(stdout) * 1000;
}

async function importOnce(mb, folder) {
  const { stop: stopService } = await startDevService({ port: 3001, demo: false });
  const browser = await startApp();
  try {
    await browser.setTimeout({ script: 60000 });
    await signIn(browser);
    await sleep(2000);
    // The web process before the dialog opens: what it should come back to once the import is over.
    const before = rssMb(webProcess());
    await (await browser.$("button=Import Project Folder")).click();
    const dialog = await browser.$('[role="dialog"]');
    await dialog.waitForDisplayed({ timeout: 10000 });
    await (await dialog.$("button*=Choose folder...")).click();
    await chooseInNativeChooser(folder);
    const files = mb / FILE_MB;
    const button = await dialog.$(`button=Import ${files} files`);
    await button.waitForExist({ timeout: 240000, timeoutMsg: "the folder was never read" });
    const pid = webProcess();
    await sleep(1000);
    // The page notes the click on Import and the moment the dialog reports the end.
    await browser.execute(() => {
      const probe = { clicked: 0, done: 0 };
      window.importProbe = probe;
      document.addEventListener("click", () => (probe.clicked ||= performance.now()), { capture: true });
      new MutationObserver(() => {
        if (!probe.done && document.querySelector('[role="dialog"]')?.textContent.includes("Import complete")) probe.done = performance.now();
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const idle = rssMb(pid);
    let peak = idle;
    let outcome = "";
    const start = performance.now();
    await button.click();
    while (!outcome) {
      const rss = rssMb(pid);
      if (Number.isNaN(rss)) outcome = "web process ended";
      else if (rss > RSS_CAP_MB) {
        process.kill(pid, "SIGKILL");
        outcome = `stopped above ${RSS_CAP_MB} MB`;
      } else {
        peak = Math.max(peak, rss);
        const text = await browser.execute(() => document.querySelector('[role="dialog"]')?.textContent ?? "").catch(() => "");
        if (text.includes("Import complete")) outcome = "imported";
        else if (text.includes("Try again")) outcome = "failed in the dialog";
        else if (performance.now() - start > 300000) outcome = "no answer in 300 s";
      }
      if (!outcome) await sleep(50);
    }
    const probe = await browser.execute(() => window.importProbe);
    const ms = outcome === "imported" ? probe.done - probe.clicked : performance.now() - start;
    let settled = NaN;
    if (outcome === "imported") {
      // Closed with "Done"; what the web process holds 10 s later.
      await (await dialog.$("button=Done")).click();
      await dialog.waitForExist({ reverse: true, timeout: 10000 });
      await sleep(10000);
      settled = rssMb(pid);
    }
    return { outcome, ms, idle, peak, before, settled };
  } finally {
    await browser.deleteSession().catch(() => {});
    await stopService();
  }
}

let front;
after(async () => {
  front?.close();
  if (process.env.HFX_BENCH_OUT) {
    const columns = ["upload ms", "curl ms", "x curl", "above idle / body", "before dialog MB", "10 s after MB", "after / before"];
    const table = rows.map((r) => [`${r.mb} MB`, r.ms, r.curl, r.ms / r.curl, (r.peak - r.idle) / r.mb, r.before, r.settled, r.settled / r.before]);
    writeFileSync(process.env.HFX_BENCH_OUT, JSON.stringify({ build: process.env.BUILD_DIR ?? "build", columns, rows: table }));
  }
  console.log(`\n${"folder".padEnd(8)} ${"outcome".padEnd(28)} ${"idle MB".padStart(8)} ${"peak MB".padStart(8)} ${"above idle / body".padStart(18)} ${"upload ms".padStart(9)} ${"curl ms".padStart(8)} ${"x curl".padStart(7)} ${"before MB".padStart(9)} ${"10 s after MB".padStart(13)} ${"after / before".padStart(14)}`);
  for (const r of rows) {
    console.log(
      `${`${r.mb} MB`.padEnd(8)} ${r.outcome.padEnd(28)} ${r.idle.toFixed(0).padStart(8)} ${r.peak.toFixed(0).padStart(8)} ` +
        `${((r.peak - r.idle) / r.mb).toFixed(2).padStart(18)} ${r.ms.toFixed(0).padStart(9)} ${r.curl.toFixed(0).padStart(8)} ${(r.ms / r.curl).toFixed(1).padStart(7)} ` +
        `${r.before.toFixed(0).padStart(9)} ${r.settled.toFixed(0).padStart(13)} ${(r.settled / r.before).toFixed(2).padStart(14)}`,
    );
  }
});

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

test("project folders of growing size", async (t) => {
  front = await startFront();
  for (const mb of SIZES) {
    const folder = makeFolder(mb);
    const curl = [];
    const imports = [];
    for (let i = 0; i < RUNS; i++) {
      curl.push(await curlUpload(folder));
      const r = await importOnce(mb, folder);
      imports.push(r);
      if (r.outcome !== "imported") break;
    }
    rmSync(folder, { recursive: true, force: true });
    const failed = imports.find((r) => r.outcome !== "imported");
    const r = failed ?? {
      outcome: "imported",
      ms: median(imports.map((x) => x.ms)),
      idle: median(imports.map((x) => x.idle)),
      peak: Math.max(...imports.map((x) => x.peak - x.idle)) + median(imports.map((x) => x.idle)),
      before: median(imports.map((x) => x.before)),
      settled: median(imports.map((x) => x.settled)),
    };
    rows.push({ mb, curl: median(curl), ...r });
    t.diagnostic(`${mb} MB: ${r.outcome}, upload ${imports.map((x) => x.ms.toFixed(0)).join("/")} ms, curl ${curl.map((x) => x.toFixed(0)).join("/")} ms; web process ${r.idle.toFixed(0)} → ${r.peak.toFixed(0)} MB; ` +
        `before the dialog ${imports.map((x) => x.before.toFixed(0)).join("/")} MB, 10 s after closing ${imports.map((x) => x.settled.toFixed(0)).join("/")} MB`);
    if (failed) break;
  }
});

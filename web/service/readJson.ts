// The JSON value of an answer. A large one is decoded and parsed by a worker: in
// the window's thread a body of a few megabytes held it for hundreds of
// milliseconds. The value and the failures are those of response.json().
import { errorOf, parseJsonBytes, WORKER_READY, type ParseAnswer } from "./jsonBytes";

// From this size on a body is parsed in the worker.
export const WORKER_JSON_BYTES = 1024 * 1024;

// How long an answer waits, once read, for a worker that has not started yet
// before the window parses it.
const START_WAIT_MS = 2000;

interface Waiter {
  bytes: ArrayBuffer;
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
}

interface JsonWorker {
  parse(bytes: ArrayBuffer): Promise<unknown>;
}

// Started on the first large answer and kept. Null when no worker could start: the
// window parses then. A worker that dies after it started leaves the answers it held
// to the window, which keeps their bytes until they are answered (the worker gets a
// copy), and the next large answer starts another.
let started: Promise<JsonWorker | null> | undefined;

function startWorker(): Promise<JsonWorker | null> {
  if (started) return started;
  const current = new Promise<JsonWorker | null>((resolve) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL("./jsonWorker.ts", import.meta.url), { type: "module" });
    } catch {
      resolve(null);
      return;
    }
    let ready = false;
    let lost = false;
    let nextId = 0;
    const waiting = new Map<number, Waiter>();
    const lose = () => {
      worker.terminate();
      if (!ready) {
        resolve(null);
        return;
      }
      lost = true;
      if (started === current) started = undefined;
      const left = [...waiting.values()];
      waiting.clear();
      for (const { bytes, resolve: resolveValue, reject } of left) {
        try {
          resolveValue(parseJsonBytes(bytes));
        } catch (failure) {
          reject(failure as Error);
        }
      }
    };
    worker.onerror = lose;
    worker.onmessageerror = lose;
    worker.onmessage = (event: MessageEvent<ParseAnswer | typeof WORKER_READY>) => {
      const answer = event.data;
      if (answer === WORKER_READY) {
        ready = true;
        resolve({
          parse: (bytes) =>
            new Promise((resolveValue, reject) => {
              // An answer that took this worker before it died never reaches it.
              if (lost) {
                resolveValue(parseJsonBytes(bytes));
                return;
              }
              const id = nextId++;
              waiting.set(id, { bytes, resolve: resolveValue, reject });
              worker.postMessage({ id, bytes });
            }),
        });
        return;
      }
      const waiter = waiting.get(answer.id);
      if (!waiter) return;
      waiting.delete(answer.id);
      if ("failure" in answer) waiter.reject(errorOf(answer.failure));
      else waiter.resolve(answer.value);
    };
  });
  started = current;
  return current;
}

function declaredLength(response: Response): number | undefined {
  const length = response.headers.get("content-length");
  if (length === null || response.headers.has("content-encoding") || !/^\d+$/.test(length.trim())) return undefined;
  return Number(length);
}

export async function readJson(response: Response): Promise<unknown> {
  if (typeof Worker === "undefined") return response.json();
  const length = declaredLength(response);
  if (length !== undefined && length < WORKER_JSON_BYTES) return response.json();
  // The worker starts while the body arrives.
  const worker = startWorker();
  const bytes = await response.arrayBuffer();
  if (bytes.byteLength < WORKER_JSON_BYTES) return parseJsonBytes(bytes);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const parser = await Promise.race([
    worker,
    new Promise<null>((resolve) => {
      timer = setTimeout(() => resolve(null), START_WAIT_MS);
    }),
  ]);
  clearTimeout(timer);
  if (!parser) return parseJsonBytes(bytes);
  const start = performance.now();
  const value = await parser.parse(bytes);
  // For the benches: the worker's share, from the bytes to the value in the window.
  performance.measure("answer parsed in a worker", { start });
  return value;
}

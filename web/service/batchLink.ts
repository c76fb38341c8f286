// The procedure transport: calls of one kind issued in the same script task share
// one HTTP request below the procedure endpoint, and the answer is split among
// them by position.
import type { FetchFunction } from "./fetch";
import { readJson } from "./readJson";
import { TypedJson, type Envelope, type TypedJsonCodec } from "./typedJson";

export type CallKind = "query" | "mutation";

export interface RpcErrorData {
  // The service's error kind, such as "UNAUTHORIZED".
  code?: string;
  [member: string]: unknown;
}

export interface RpcErrorShape {
  message: string;
  code: number;
  data: RpcErrorData;
  [member: string]: unknown;
}

export interface RpcErrorMeta {
  response?: Response;
  responseJSON?: unknown;
}

interface RpcClientErrorOptions {
  cause?: unknown;
  shape?: RpcErrorShape;
  meta?: RpcErrorMeta;
}

export class RpcClientError extends Error {
  declare readonly cause: unknown;
  readonly shape: RpcErrorShape | undefined;
  readonly data: RpcErrorData | undefined;
  meta: RpcErrorMeta | undefined;

  constructor(message: string, options: RpcClientErrorOptions = {}) {
    super(message);
    this.name = "RpcClientError";
    Object.defineProperty(this, "cause", { value: options.cause, writable: true, configurable: true });
    this.shape = options.shape;
    this.data = options.shape?.data;
    this.meta = options.meta;
  }

  // Whatever failed, as the error a caller sees.
  static from(failure: unknown, meta?: RpcErrorMeta): RpcClientError {
    if (failure instanceof RpcClientError) {
      if (meta) failure.meta = { ...meta, ...failure.meta };
      return failure;
    }
    // The shell reports its failures as bare texts.
    if (typeof failure === "string") return new RpcClientError(failure, { cause: failure, meta });
    if (failure instanceof Error) return new RpcClientError(failure.message, { cause: failure, meta });
    return new RpcClientError("Unknown error", { cause: failure, meta });
  }
}

export interface BatchLinkOptions {
  // The procedure endpoint, such as "https://host/api/trpc".
  url: string;
  fetch: FetchFunction;
  codec?: TypedJsonCodec;
  // Called once per request, just before it is sent.
  headers?: () => Record<string, string> | Promise<Record<string, string>>;
}

export interface Link {
  issue<T = unknown>(kind: CallKind, path: string, input: unknown): Promise<T>;
}

interface Call {
  path: string;
  input: unknown;
  resolve: (value: unknown) => void;
  reject: (error: RpcClientError) => void;
}

const MISSING_RESULT = "Missing result";
const UNTRANSFORMABLE = "Unable to transform response from server";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

type Outcome = { ok: true; data: unknown } | { ok: false; shape: RpcErrorShape };

// Throws when the element is no valid answer; the caller turns that into UNTRANSFORMABLE.
function readElement(element: unknown, codec: TypedJsonCodec): Outcome {
  if (isObject(element) && "error" in element) {
    const shape = codec.decode(element.error as Envelope);
    if (!isObject(shape) || typeof shape.code !== "number") throw new Error("invalid error shape");
    return { ok: false, shape: shape as RpcErrorShape };
  }
  const result = isObject(element) ? element.result : undefined;
  if (!isObject(result)) throw new Error("missing result");
  if (result.type === undefined || result.type === "data") {
    return { ok: true, data: codec.decode(result.data as Envelope) };
  }
  return { ok: true, data: result.data };
}

function errorFromShape(shape: RpcErrorShape, meta: RpcErrorMeta): RpcClientError {
  if (typeof shape.message === "string") return new RpcClientError(shape.message, { shape, meta });
  return new RpcClientError("Unknown error", { cause: shape, meta });
}

export function batchLink(options: BatchLinkOptions): Link {
  const endpoint = options.url.endsWith("/") ? options.url.slice(0, -1) : options.url;
  const codec = options.codec ?? TypedJson;
  const pending: Record<CallKind, Call[]> = { query: [], mutation: [] };
  const scheduled: Record<CallKind, boolean> = { query: false, mutation: false };

  async function send(kind: CallKind, calls: Call[]): Promise<{ response: Response; json: unknown }> {
    const batchInput: Record<string, Envelope> = {};
    calls.forEach((call, index) => {
      batchInput[String(index)] = codec.encode(call.input);
    });
    const inputText = JSON.stringify(batchInput);
    let url = `${endpoint}/${calls.map((call) => call.path).join(",")}?batch=1`;
    const provided = (await options.headers?.()) ?? {};
    let init: RequestInit;
    if (kind === "query") {
      url += `&input=${encodeURIComponent(inputText)}`;
      init = { method: "GET", headers: { ...provided } };
    } else {
      init = { method: "POST", headers: { "content-type": "application/json", ...provided }, body: inputText };
    }
    const response = await options.fetch(url, init);
    const json = await readJson(response);
    return { response, json };
  }

  async function flush(kind: CallKind, calls: Call[]): Promise<void> {
    let answer: { response: Response; json: unknown };
    try {
      answer = await send(kind, calls);
    } catch (failure) {
      for (const call of calls) call.reject(RpcClientError.from(failure));
      return;
    }
    const { response, json } = answer;
    const meta: RpcErrorMeta = { response, responseJSON: json };
    calls.forEach((call, index) => {
      if (Array.isArray(json) && index >= json.length) {
        call.reject(RpcClientError.from(new Error(MISSING_RESULT)));
        return;
      }
      const element = Array.isArray(json) ? json[index] : json;
      let outcome: Outcome;
      try {
        outcome = readElement(element, codec);
      } catch (failure) {
        call.reject(new RpcClientError(UNTRANSFORMABLE, { cause: failure, meta }));
        return;
      }
      if (outcome.ok) call.resolve(outcome.data);
      else call.reject(errorFromShape(outcome.shape, meta));
    });
  }

  return {
    issue<T>(kind: CallKind, path: string, input: unknown): Promise<T> {
      return new Promise<T>((resolve, reject) => {
        pending[kind].push({ path, input, resolve: resolve as (value: unknown) => void, reject });
        if (scheduled[kind]) return;
        scheduled[kind] = true;
        // After the current task and the promise jobs it queued, so that screens
        // mounting together share one request.
        setTimeout(() => {
          scheduled[kind] = false;
          const calls = pending[kind];
          pending[kind] = [];
          void flush(kind, calls);
        }, 0);
      });
    },
  };
}

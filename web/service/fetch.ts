// One fetch function for every request to the service. Inside the shell it goes
// through the bridge to the native HTTP client, so the web view's cross-origin
// rules play no part and the grants' HTTP scope decides what may be reached.
import { answerBytes, findNativeBridge, invokeNative, type InvokeNative } from "./nativeBridge";

export type FetchFunction = (input: string | URL | Request, init?: ServiceRequestInit) => Promise<Response>;

// Options of the native client; the program sets none of them.
export interface NativeClientOptions {
  maxRedirections?: number;
  connectTimeout?: number;
  proxy?: unknown;
  danger?: unknown;
}

// A body put together from texts (sent as UTF-8) and the contents of files. Inside
// the shell, when every file piece names the file it was read from and the digest
// of the bytes read, only the names cross the bridge and the shell reads the files
// as it sends them: the bytes never pass through the page's side of the bridge.
// The shell stops before the body is complete when a file no longer holds those
// bytes, and the bytes the caller read are sent instead. Otherwise the pieces are
// joined.
export type BodyPiece = string | FilePiece;

export interface FilePiece {
  bytes: Uint8Array;
  // The absolute path the bytes were read from.
  file?: string;
  // The SHA-256 digest of `bytes`, in lower-case hex.
  sha256?: string;
}

export interface PiecedBody {
  // Given instead of `body`.
  pieces?: readonly BodyPiece[];
}

export type ServiceRequestInit = RequestInit & NativeClientOptions & PiecedBody;

// A body in pieces as the shell takes it: texts, and files by path, size and digest.
interface NamedPieces {
  pieces: (string | { path: string; size: number; sha256: string })[];
}

interface ClientConfig {
  method: string;
  url: string;
  headers: [string, string][];
  data: number[] | Uint8Array | NamedPieces | null;
  maxRedirections?: number;
  connectTimeout?: number;
  proxy?: unknown;
  danger?: unknown;
}

interface FetchSendAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

const CANCELLED = "Request cancelled";
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

// From this size on a body crosses the bridge as bytes: as a list of numbers it
// took several times its size in the page and in the message, enough to crash the
// web process on a project folder of a few hundred megabytes.
export const RAW_BODY_BYTES = 64 * 1024;

// The start of the shell's text for a request during which the service sent
// nothing for its stall limit; the procedure client carries it as the message.
const STALLED = /^Operation timed out: nothing sent or received/;

// The start of the shell's refusal of a named file that changed or cannot be read
// (any more), when the request is made or while its body is sent.
const FILE_REFUSED = /^(file changed since it was read|failed to read file at path|forbidden path): /;

// Whether a failed request ended because the service stayed silent past the stall limit.
export function isStallFailure(error: unknown): boolean {
  return STALLED.test((error as Error | undefined)?.message ?? "");
}

function cancelled(): Error {
  return new Error(CANCELLED);
}

// The caller's own bytes, when the body is a byte buffer: the request then gets an
// empty stand-in so that the large body is not copied twice more on its way
// (the web view derives no content type from bytes, so the headers are the same).
function bufferBody(body: BodyInit | null | undefined): Uint8Array | null {
  if (Object.prototype.toString.call(body) === "[object ArrayBuffer]") return new Uint8Array(body as ArrayBuffer);
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  return null;
}

// The pieces as one run of bytes.
export function joinPieces(pieces: readonly BodyPiece[]): Uint8Array<ArrayBuffer> {
  const encoder = new TextEncoder();
  const parts = pieces.map((p) => (typeof p === "string" ? encoder.encode(p) : p.bytes));
  const out = new Uint8Array(parts.reduce((n, p) => n + p.byteLength, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.byteLength;
  }
  return out;
}

// The pieces by file name, or null when a file piece has no name or no digest. Texts go as the
// text their UTF-8 bytes spell (a lone surrogate becomes U+FFFD, as joined).
function namedPieces(pieces: readonly BodyPiece[]): NamedPieces | null {
  const named: NamedPieces["pieces"] = [];
  const decoder = new TextDecoder();
  const encoder = new TextEncoder();
  for (const p of pieces) {
    if (typeof p === "string") named.push(decoder.decode(encoder.encode(p)));
    else if (p.file !== undefined && p.sha256 !== undefined) named.push({ path: p.file, size: p.bytes.byteLength, sha256: p.sha256 });
    else return null;
  }
  return { pieces: named };
}

function bytesData(body: Uint8Array): ClientConfig["data"] {
  return body.byteLength === 0 ? null : body.byteLength >= RAW_BODY_BYTES ? body : Array.from(body);
}

// The Response constructor refuses informational statuses and sets no URL, so the
// answer's values are laid over it, on every copy too.
function shapeResponse(response: Response, answer: FetchSendAnswer): Response {
  const headers = new Headers(answer.headers);
  const clone = response.clone.bind(response);
  Object.defineProperties(response, {
    status: { value: answer.status },
    statusText: { value: answer.statusText },
    ok: { value: answer.status >= 200 && answer.status <= 299 },
    url: { value: answer.url },
    headers: { value: headers },
    clone: { value: () => shapeResponse(clone(), answer) },
  });
  return response;
}

export function createBridgeFetch(call: InvokeNative = invokeNative): FetchFunction {
  return async (input, init = {}) => {
    const signal = init.signal ?? undefined;
    if (signal?.aborted) throw cancelled();

    const { maxRedirections, connectTimeout, proxy, danger, pieces, ...requestInit } = init;
    const named = pieces ? namedPieces(pieces) : null;
    const buffer = pieces ? (named ? new Uint8Array(0) : joinPieces(pieces)) : bufferBody(requestInit.body);
    const request = new Request(input, buffer ? { ...requestInit, body: new Uint8Array(0) } : requestInit);
    // The caller's bytes need no copy of their own: nothing waits between here and
    // the bridge call, which copies the body before the caller can change it.
    const body = buffer ?? new Uint8Array(await request.arrayBuffer());

    // The caller's headers win; the request adds what it derived (the body's content type).
    const headers = new Headers(requestInit.headers);
    for (const [name, value] of request.headers) {
      if (!headers.has(name)) headers.set(name, value);
    }

    if (signal?.aborted) throw cancelled();

    const invoke = <T,>(command: string, args: Record<string, unknown>) => call<T>(command, args);

    const clientConfig: ClientConfig = {
      method: request.method,
      url: request.url,
      headers: [...headers],
      data: named && named.pieces.length > 0 ? named : bytesData(body),
    };
    if (maxRedirections !== undefined) clientConfig.maxRedirections = maxRedirections;
    if (connectTimeout !== undefined) clientConfig.connectTimeout = connectTimeout;
    if (proxy !== undefined) clientConfig.proxy = proxy;
    if (danger !== undefined) clientConfig.danger = danger;

    // Creates the request and sends it; answers the final response's head.
    const send = async (data: ClientConfig["data"]): Promise<FetchSendAnswer> => {
      const rid = await invoke<number>("plugin:http|fetch", { clientConfig: { ...clientConfig, data } });
      const cancelRequest = () => {
        invoke("plugin:http|fetch_cancel", { rid }).catch(() => undefined);
      };
      if (signal?.aborted) {
        cancelRequest();
        throw cancelled();
      }
      signal?.addEventListener("abort", cancelRequest, { once: true });
      return invoke<FetchSendAnswer>("plugin:http|fetch_send", { rid });
    };

    let answer: FetchSendAnswer;
    try {
      answer = await send(clientConfig.data);
    } catch (failure) {
      if (!named || !pieces || !FILE_REFUSED.test(String(failure))) throw failure;
      // A named file changed or cannot be read any more: the bytes the caller read go instead.
      if (signal?.aborted) throw cancelled();
      answer = await send(bytesData(joinPieces(pieces)));
    }

    let stream: ReadableStream<Uint8Array> | null = null;
    if (!NULL_BODY_STATUSES.has(answer.status)) {
      const bodyRid = answer.rid;
      let finished = false;
      const cancelBody = () => {
        if (finished) return;
        finished = true;
        invoke("plugin:http|fetch_cancel_body", { rid: bodyRid }).catch(() => undefined);
      };
      stream = new ReadableStream<Uint8Array>({
        start(controller) {
          signal?.addEventListener(
            "abort",
            () => {
              if (finished) return;
              cancelBody();
              controller.error(cancelled());
            },
            { once: true },
          );
        },
        async pull(controller) {
          if (finished) return;
          let piece: Uint8Array;
          try {
            piece = answerBytes(await invoke<unknown>("plugin:http|fetch_read_body", { rid: bodyRid })) ?? new Uint8Array(0);
          } catch (failure) {
            if (finished) return;
            cancelBody();
            controller.error(failure);
            return;
          }
          if (finished) return;
          // The last byte is the end flag; an end answer's other bytes are dropped.
          if (piece.length === 0 || piece[piece.length - 1] === 1) {
            finished = true;
            controller.close();
            return;
          }
          controller.enqueue(piece.slice(0, piece.length - 1));
        },
        cancel() {
          cancelBody();
        },
      });
    }

    // Status and text are laid over afterwards; the constructor would refuse some of them.
    const placeholderStatus = answer.status >= 200 && answer.status <= 599 ? answer.status : 200;
    const response = new Response(stream, { status: placeholderStatus });
    return shapeResponse(response, answer);
  };
}

export const bridgeFetch: FetchFunction = createBridgeFetch();

// Chosen once: the shell's bridge when the page runs inside it, else the web view's
// own fetch (looked up per call so that it is never called detached from window).
export const serviceFetch: FetchFunction = findNativeBridge()
  ? bridgeFetch
  : (input, init = {}) => {
      const { pieces, ...rest } = init;
      return globalThis.fetch(input, pieces ? { ...rest, body: joinPieces(pieces) } : rest);
    };

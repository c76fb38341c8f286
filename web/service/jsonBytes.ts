// Reading a JSON body from its bytes, shared by the window and the worker that
// parses large answers away from it.

// The value of a body's bytes, read as a fetch answer's json() reads them: UTF-8
// with a leading byte order mark dropped and malformed sequences replaced.
export function parseJsonBytes(bytes: ArrayBuffer): unknown {
  return JSON.parse(new TextDecoder().decode(bytes));
}

// The worker's first message, once it can take work.
export const WORKER_READY = "ready";

export interface ParseRequest {
  id: number;
  bytes: ArrayBuffer;
}

export interface ParseFailure {
  name: string;
  message: string;
}

export type ParseAnswer = { id: number; value: unknown } | { id: number; failure: ParseFailure };

export function answerParse({ id, bytes }: ParseRequest): ParseAnswer {
  try {
    return { id, value: parseJsonBytes(bytes) };
  } catch (failure) {
    const error = failure instanceof Error ? failure : new Error(String(failure));
    return { id, failure: { name: error.name, message: error.message } };
  }
}

const ERROR_KINDS: Record<string, new (message: string) => Error> = { SyntaxError, RangeError, TypeError };

// The error the parse raised in the worker, as the window would have raised it.
export function errorOf(failure: ParseFailure): Error {
  return new (ERROR_KINDS[failure.name] ?? Error)(failure.message);
}

import { getApiBaseUrlSync } from "./address";
import { RpcClientError } from "./batchLink";

// Bare texts of the shell that come with a request but are no word from the network:
// a refusal of the bridge itself, or a file of the body that could not be sent.
const NOT_TRANSPORT = /not allowed by ACL$|^(file changed since it was read|failed to read file at path|forbidden path): /;

// What the user reads whenever a request got no answer at all: the sign-in screen's
// wording, without the transport's own text (which only the console gets).
export function unreachableMessage(address: string = getApiBaseUrlSync()): string {
  return `Cannot reach server at ${address}`;
}

// A plain request that got no answer from the service; `cause` holds the shell's text.
export class ServiceUnreachable extends Error {
  constructor(address: string, failure: unknown) {
    super(unreachableMessage(address), { cause: failure });
    this.name = "ServiceUnreachable";
  }
}

// Whether a failure of the fetch function means that nothing came back from the
// service: inside the shell a bare text, in a plain web view the fetch's TypeError.
export function isTransportText(failure: unknown): boolean {
  return (typeof failure === "string" && !NOT_TRANSPORT.test(failure)) || failure instanceof TypeError;
}

// Whether a failure shown to the user is one where the service could not be reached.
export function isUnreachable(error: unknown): boolean {
  if (error instanceof ServiceUnreachable) return true;
  if (!(error instanceof RpcClientError)) return false;
  // Anything the service answered, even an error page, is its own failure.
  if (error.shape !== undefined || error.meta?.response !== undefined) return false;
  return isTransportText(error.cause);
}

const logged = new WeakSet<object>();

// The text to show for a failure: an error's message, or the shell's bare
// failure text when a text is what failed. Anything else has no text of its own
// and shows the fallback. A service that could not be reached reads the same
// wherever it shows.
export function messageOf(error: unknown, fallback = "Unknown error"): string {
  if (isUnreachable(error)) {
    const failure = error as Error;
    const text = failure instanceof ServiceUnreachable ? failure.message : unreachableMessage();
    if (!logged.has(failure)) {
      logged.add(failure);
      console.warn(text, failure.cause);
    }
    return text;
  }
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return fallback;
}

// Plain requests to the service beside the procedure endpoint: the sign-in, the
// session check and the project upload. The service address, the bearer header
// and the error body are settled here for all of them.
import { getApiBaseUrl } from "./address";
import { serviceFetch, type BodyPiece } from "./fetch";
import { isTransportText, ServiceUnreachable } from "./messageOf";

// The body of a failed plain request: its `error` is the text to show. A body
// that is not JSON, or not an object, counts as one without `error`; the member
// is given as the service sent it.
export interface ErrorResponse {
  error?: unknown;
}

export interface PlainRequest {
  method: "GET" | "POST";
  headers?: Record<string, string>;
  body?: BodyInit;
  // A body in pieces, given instead of `body` (see `serviceFetch`).
  pieces?: readonly BodyPiece[];
  // The session token to send as the bearer header; none goes without one.
  token?: string | null;
  // The error to fail with when the request cannot be sent at all; by default a
  // `ServiceUnreachable` for a transport failure, else the failure itself.
  unreachable?: (address: string, failure: unknown) => unknown;
}

// The header that carries a session token to the service.
export function bearerHeader(token: string | null | undefined): Record<string, string> {
  return token ? { Authorization: `Bearer ${token}` } : {};
}

// Sends `request` to the service address followed by `path`.
export async function requestService(path: string, request: PlainRequest): Promise<Response> {
  const { token, headers, unreachable, ...init } = request;
  const address = await getApiBaseUrl();
  try {
    return await serviceFetch(`${address}${path}`, { ...init, headers: { ...headers, ...bearerHeader(token) } });
  } catch (failure) {
    if (unreachable) throw unreachable(address, failure);
    throw isTransportText(failure) ? new ServiceUnreachable(address, failure) : failure;
  }
}

export async function readErrorResponse(response: Response): Promise<ErrorResponse> {
  try {
    const body: unknown = await response.json();
    if (typeof body === "object" && body !== null && "error" in body) return { error: body.error };
  } catch {
    // Not JSON: no error member.
  }
  return {};
}

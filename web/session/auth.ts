import { readErrorResponse, requestService } from "../service/request";
import { authStore } from "../service/store";
import { deleteToken, getToken, setToken } from "../service/token";
import type { LoginRequest, LoginResponse, TokenClaims, User } from "./records";

// Signs in and keeps the session: the token in the credential store, the user in "auth.json".
export async function desktopLogin(email: string, password: string): Promise<User> {
  const request: LoginRequest = { email, password };
  const response = await requestService("/api/auth/desktop-login", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(request),
    unreachable: (address, failure) => {
      // Inside the shell every native failure is a bare text, scope refusals included.
      const reason = failure instanceof Error ? failure.message : "network error";
      return new Error(`Cannot reach server at ${address} — ${reason}`);
    },
  });

  if (!response.ok) {
    const { error } = await readErrorResponse(response);
    // An empty text is still the service's own answer and is shown as it is.
    throw new Error(typeof error === "string" ? error : `Login failed (HTTP ${response.status})`);
  }

  const answer = (await response.json()) as LoginResponse;
  await setToken(answer.token);
  await authStore.set("user", answer.user);
  await authStore.save();
  return answer.user;
}

export async function getStoredUser(): Promise<User | null> {
  const user = await authStore.get<User>("user");
  return user ?? null;
}

// Ends the kept session; the service address stays.
export async function clearSession(): Promise<void> {
  await deleteToken();
  await authStore.delete("token");
  await authStore.delete("user");
  await authStore.save();
}

// The session check: a plain GET of the procedure endpoint; only its status matters.
export async function checkService(token: string | null): Promise<number> {
  const response = await requestService("/api/trpc/catalog.listPlants", { method: "GET", token });
  // Release the body unread so the shell's body resource ends at once.
  response.body?.cancel().catch(() => {});
  return response.status;
}

// What a start finds of the session kept from before: none (offline until a
// sign-in), one the service refused (it is cleared), or a user with the token
// and whether the service answered the check.
export type KeptSession = { user: null; online: boolean } | { user: User; token: string; online: boolean };

// Looks for the kept session and checks it with the service. Never throws: a
// session that cannot be read counts as none.
export async function restoreSession(): Promise<KeptSession> {
  const none = { user: null, online: false };
  let token: string | null;
  try {
    token = await getToken();
  } catch (failure) {
    console.error("Failed to read session token", failure);
    return none;
  }
  if (!token) return none;

  const expiry = getTokenExpiry(token);
  let user: User | null = null;
  try {
    if (expiry === null || expiry >= Date.now()) user = await getStoredUser();
    if (user === null) await clearSession();
  } catch (failure) {
    console.error("Failed to restore session", failure);
  }
  if (user === null) return none;

  try {
    if ((await checkService(token)) !== 401) return { user, token, online: true };
  } catch {
    return { user, token, online: false };
  }
  try {
    await clearSession();
  } catch (failure) {
    console.error("Failed to clear session", failure);
  }
  return { user: null, online: true };
}

const BASE64URL = /^[A-Za-z0-9_-]*=*$/;

// Expiry moment of a session token in milliseconds, or null when it carries none or
// cannot be read. Never throws.
export function getTokenExpiry(token: string): number | null {
  try {
    const first = token.indexOf(".");
    if (first < 0) return null;
    const second = token.indexOf(".", first + 1);
    const part = token.slice(first + 1, second < 0 ? undefined : second);
    if (!BASE64URL.test(part)) return null;
    const bare = part.replace(/=+$/, "").replace(/-/g, "+").replace(/_/g, "/");
    if (bare.length % 4 === 1) return null;
    const binary = atob(bare + "=".repeat((4 - (bare.length % 4)) % 4));
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    const claims = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes)) as TokenClaims | null;
    const exp = claims !== null && typeof claims === "object" ? claims.exp : undefined;
    return typeof exp === "number" && exp !== 0 && Number.isFinite(exp) ? exp * 1000 : null;
  } catch {
    return null;
  }
}

// The session token lives only in the operating system's credential store and is
// read again on every use.
import { invokeNative } from "./nativeBridge";
import { authStore } from "./store";

const ACCOUNT = "session-token";

let moved = false;
let moving: Promise<void> | undefined;

// Older versions kept the token in "auth.json"; it is moved out once per run.
async function moveStoredToken(): Promise<void> {
  const stored = await authStore.get("token");
  if (typeof stored === "string" && stored !== "") {
    await writeToken(stored);
    await authStore.delete("token");
    await authStore.save();
  }
}

// A read begun before anyone asked (see readTokenAhead); a write of the entry drops it.
let ahead: Promise<string | null> | undefined;

// Begins reading the token at once, so that the start-up restore, the first to ask,
// finds the read under way or done instead of starting it after the first drawing.
// Its failure goes to that caller.
export function readTokenAhead(): void {
  ahead = readToken();
  ahead.catch(() => {});
}

export function getToken(): Promise<string | null> {
  const read = ahead ?? readToken();
  ahead = undefined;
  return read;
}

async function readToken(): Promise<string | null> {
  if (!moved) {
    // Callers arriving meanwhile wait for the same move; a failed move is tried again next time.
    moving ??= moveStoredToken().then(
      () => {
        moved = true;
        moving = undefined;
      },
      (failure: unknown) => {
        moving = undefined;
        throw failure;
      },
    );
    await moving;
  }
  const token = await invokeNative<string | null>("plugin:keyring|get", { account: ACCOUNT });
  return typeof token === "string" ? token : null;
}

export async function setToken(token: string): Promise<void> {
  ahead = undefined;
  await writeToken(token);
}

async function writeToken(token: string): Promise<void> {
  await invokeNative("plugin:keyring|set", { account: ACCOUNT, secret: token });
}

export async function deleteToken(): Promise<void> {
  ahead = undefined;
  await invokeNative("plugin:keyring|delete", { account: ACCOUNT });
}

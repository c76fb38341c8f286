// The shell's bridge object, put into every page of the window before the
// page's own scripts run. Only this folder touches it.

export type BridgeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface BridgeOptions {
  // Extra request headers: commands that take a raw body carry their options here.
  headers?: Record<string, string>;
}

export interface NativeBridge {
  // Resolves with the command's JSON answer, or an ArrayBuffer for commands that
  // answer bytes. Rejects with the shell's bare failure text (a string).
  invoke<T = unknown>(command: string, args?: BridgeArgs, options?: BridgeOptions): Promise<T>;
}

declare global {
  interface Window {
    nativeBridge?: NativeBridge;
  }
}

export function findNativeBridge(): NativeBridge | undefined {
  return typeof window === "undefined" ? undefined : window.nativeBridge;
}

// Sends one command through the bridge. Outside the shell there is no bridge, and
// the call fails the way the shell's own failures do: with a bare text.
export function invokeNative<T = unknown>(command: string, args?: BridgeArgs, options?: BridgeOptions): Promise<T> {
  const bridge = findNativeBridge();
  if (!bridge) return Promise.reject("nativeBridge is not available");
  return bridge.invoke<T>(command, args, options);
}

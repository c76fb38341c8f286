// The shell's bridge object, put into every page of the window before the
// page's own scripts run. Only this folder touches it, and only through
// `invokeNative`.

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

export type InvokeNative = NativeBridge["invoke"];

// Sends one command through the bridge. Outside the shell there is no bridge, and
// the call fails the way the shell's own failures do: with a bare text.
export const invokeNative: InvokeNative = <T = unknown,>(command: string, args?: BridgeArgs, options?: BridgeOptions) => {
  const bridge = findNativeBridge();
  if (!bridge) return Promise.reject("nativeBridge is not available");
  return bridge.invoke<T>(command, args, options);
};

// The bytes of a byte answer, or undefined for an answer of another shape. Byte
// answers may come from another realm (the bridge's own fetch), so they are
// recognised by shape rather than by `instanceof`.
export function answerBytes(answer: unknown): Uint8Array | undefined {
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Object.prototype.toString.call(answer) === "[object ArrayBuffer]") return new Uint8Array(answer as ArrayBuffer);
  return undefined;
}

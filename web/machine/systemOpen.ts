// Loaded lazily on the first use of the system open action, so that the main
// script does not carry it.
export async function openPath(path: string): Promise<void> {
  const bridge = (globalThis as { nativeBridge?: { invoke(cmd: string, args?: unknown): Promise<unknown> } }).nativeBridge;
  if (!bridge) throw new Error("native bridge unavailable");
  await bridge.invoke("plugin:shell|open", { path });
}

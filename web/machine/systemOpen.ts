// Loaded lazily on the first use of the system open action, so that the main
// script does not carry it; once loaded it stays.
import { findNativeBridge } from "../service/nativeBridge";

export async function openPath(path: string): Promise<void> {
  const bridge = findNativeBridge();
  if (!bridge) throw new Error("native bridge unavailable");
  await bridge.invoke("plugin:shell|open", { path });
}

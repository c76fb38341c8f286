// Loaded lazily on the first use of the system open action, so that the main
// script does not carry it; once loaded it stays.
import { requireNativeBridge } from "../service/nativeBridge";

export async function openPath(path: string): Promise<void> {
  await requireNativeBridge().invoke("plugin:shell|open", { path });
}

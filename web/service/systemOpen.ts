// The system open action: shows a path in the desktop's own application. Loaded
// lazily on its first use, so that the main script does not carry it; once
// loaded it stays.
import { invokeNative } from "./nativeBridge";

export async function openPath(path: string): Promise<void> {
  await invokeNative("plugin:shell|open", { path });
}

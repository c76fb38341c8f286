// The bridge calls of the project import: the native folder chooser and the
// depth-first walk of the chosen folder.
import { answerBytes, requireNativeBridge, type DirEntry } from "../service/nativeBridge";

// One file of a picked project folder.
export interface PickedFile {
  // Relative to the chosen folder, "/" between components, without the folder's own name.
  path: string;
  bytes: Uint8Array;
  // Media type the web view's folder picker gave; absent for files read over the bridge.
  type?: string;
}

// The one folder chosen in the native chooser, or null when the user cancelled or
// the chooser answered with anything but a single non-empty path. Throws when the
// bridge or the chooser is unavailable.
export async function chooseNativeFolder(): Promise<string | null> {
  const answer = await requireNativeBridge().invoke<unknown>("plugin:dialog|open", {
    options: { directory: true, title: "Select Project Folder" },
  });
  return typeof answer === "string" && answer !== "" ? answer : null;
}

// Text after the last "/" or "\" (empty for a path ending in a separator).
export function folderNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

// Reads every file below `root`, depth first in listing order. A file that cannot
// be read is left out; a folder that cannot be listed fails the whole walk (the
// shell refuses hidden folders, so such a folder ends the walk).
export async function walkFolder(root: string): Promise<PickedFile[]> {
  const bridge = requireNativeBridge();
  const picked: PickedFile[] = [];

  const walk = async (absolute: string, relative: string): Promise<void> => {
    const entries = await bridge.invoke<DirEntry[]>("plugin:fs|read_dir", { path: absolute });
    for (const entry of entries ?? []) {
      if (!entry.name) continue;
      const childAbsolute = `${absolute}/${entry.name}`;
      const childRelative = relative === "" ? entry.name : `${relative}/${entry.name}`;
      if (entry.isDirectory) {
        await walk(childAbsolute, childRelative);
        continue;
      }
      let bytes: Uint8Array;
      try {
        bytes = answerBytes(await bridge.invoke<unknown>("plugin:fs|read_file", { path: childAbsolute }));
      } catch {
        continue;
      }
      picked.push({ path: childRelative, bytes });
    }
  };

  await walk(root, "");
  return picked;
}

// A file from the web view's own folder picker: its reported path starts with the
// picked folder's name, which the import leaves out.
export function webRelativePath(file: File): string {
  const reported = file.webkitRelativePath;
  if (!reported) return file.name;
  const slash = reported.indexOf("/");
  return slash < 0 ? reported : reported.slice(slash + 1);
}

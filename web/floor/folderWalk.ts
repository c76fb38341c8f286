// The native side of the project import: the folder chooser and the depth-first
// walk of the chosen folder.
import { chooseFolder, listDir, readFile } from "../service/native";
import { OCTET_STREAM, sha256Hex } from "./multipart";

// One file of a picked project folder.
export interface PickedFile {
  // Relative to the chosen folder, "/" between components, without the folder's own name.
  path: string;
  bytes: Uint8Array;
  // Media type the web view's folder picker gave; absent for files read over the bridge.
  type?: string;
  // The absolute path a file read over the bridge was read from.
  source?: string;
  // The SHA-256 digest (lower-case hex) of `bytes`, taken as they were read.
  sha256?: string;
}

// The project folder picked in the native chooser, or null when none was. Fails
// when the bridge or the chooser is unavailable.
export function chooseNativeFolder(): Promise<string | null> {
  return chooseFolder("Select Project Folder");
}

// Text after the last "/" or "\" (empty for a path ending in a separator).
export function folderNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

// Reads every file below `root`, depth first in listing order. A file that cannot
// be read is left out; a folder that cannot be listed fails the whole walk (the
// shell refuses hidden folders, so such a folder ends the walk).
export async function walkFolder(root: string): Promise<PickedFile[]> {
  const picked: PickedFile[] = [];

  const walk = async (absolute: string, relative: string): Promise<void> => {
    const entries = await listDir(absolute);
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
        bytes = await readFile(childAbsolute);
      } catch {
        continue;
      }
      // Without a digest the file goes as the bytes read, not by its name.
      const sha256 = await sha256Hex(bytes).catch(() => undefined);
      picked.push({ path: childRelative, bytes, source: childAbsolute, ...(sha256 ? { sha256 } : {}) });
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

// The files of a pick in the web view's own folder picker, read whole, in the
// order the picker gives them.
export function readWebPicked(chosen: readonly File[]): Promise<PickedFile[]> {
  return Promise.all(
    chosen.map(async (file) => ({
      path: webRelativePath(file),
      bytes: new Uint8Array(await file.arrayBuffer()),
      type: file.type || OCTET_STREAM,
    })),
  );
}

// Gives the memory of the files' bytes back at once; they read as empty afterwards.
// Only dropping the last reference leaves a project folder of hundreds of megabytes
// to the script engine's next full collection, which after so large a heap may be
// minutes away. Where the engine cannot give a buffer back early, the bytes are
// left as they are, to the collector.
export function discardBytes(files: readonly PickedFile[]): void {
  for (const file of files) {
    const buffer = file.bytes.buffer as ArrayBufferLike & { detached?: boolean; transfer?: (length?: number) => ArrayBuffer };
    if (typeof buffer.transfer === "function" && !buffer.detached) buffer.transfer(0);
  }
}

// Working directories of components below the application-data folder, and the
// files in them. Every path built here stays below "working/": the cleaned name
// and the checked id can hold neither "/" nor "..".
import { findNativeBridge, type NativeBridge } from "../service/nativeBridge";
import type { WorkingFile } from "./records";

// The bridge's number for the application-data folder.
const APP_DATA = 14;
const PROGRAM_FILE = "program.st";

export const COMPONENT_ID_PATTERN =
  /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

// Works on UTF-16 code units on purpose: a surrogate pair becomes "__".
export function safeName(name: string): string {
  return name.replace(/[^A-Za-z0-9_-]/g, "_");
}

export function assertComponentId(id: string): string {
  if (!COMPONENT_ID_PATTERN.test(id)) throw new Error("Invalid component ID");
  return id;
}

function bridge(): NativeBridge {
  const found = findNativeBridge();
  if (!found) throw new Error("native bridge unavailable");
  return found;
}

function relativeDir(componentName: string, componentId: string): string {
  return `working/${safeName(componentName)}-${assertComponentId(componentId)}`;
}

async function appDataDir(): Promise<string> {
  return bridge().invoke<string>("plugin:path|resolve_directory", { directory: APP_DATA });
}

export async function writeWorkingProgram(
  componentName: string,
  componentId: string,
  text: string,
): Promise<string> {
  const dir = relativeDir(componentName, componentId);
  const b = bridge();
  await b.invoke("plugin:fs|mkdir", { path: dir, options: { baseDir: APP_DATA, recursive: true } });
  const file = `${dir}/${PROGRAM_FILE}`;
  await b.invoke("plugin:fs|write_text_file", new TextEncoder().encode(text), {
    headers: {
      path: encodeURIComponent(file),
      options: JSON.stringify({ baseDir: APP_DATA }),
    },
  });
  return `${await appDataDir()}/${file}`;
}

export async function workingDirPath(componentName: string, componentId: string): Promise<string> {
  const base = await appDataDir();
  return `${base}/${relativeDir(componentName, componentId)}`;
}

interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

// Byte answers may come from another realm (the bridge's own fetch), so they
// are recognised by shape rather than by `instanceof`.
function toBytes(answer: unknown): Uint8Array {
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Object.prototype.toString.call(answer) === "[object ArrayBuffer]") return new Uint8Array(answer as ArrayBuffer);
  throw new Error("unexpected answer to a file read");
}

// Entries whose name starts with "." are left out: the shell's file scope refuses
// every such path, so one editor backup or swap file would otherwise make the
// whole working directory unreadable. They could never be uploaded either way.
function isHidden(name: string): boolean {
  return name.startsWith(".");
}

export async function readWorkingFiles(componentName: string, componentId: string): Promise<WorkingFile[]> {
  const dir = relativeDir(componentName, componentId);
  const b = bridge();
  // Non-fatal decoding: invalid sequences become U+FFFD; a leading BOM is dropped.
  const decoder = new TextDecoder("utf-8");
  const files: WorkingFile[] = [];

  const walk = async (sub: string): Promise<void> => {
    const listed = sub === "" ? dir : `${dir}/${sub}`;
    const entries = await b.invoke<DirEntry[]>("plugin:fs|read_dir", {
      path: listed,
      options: { baseDir: APP_DATA },
    });
    for (const entry of entries) {
      if (isHidden(entry.name)) continue;
      const rel = sub === "" ? entry.name : `${sub}/${entry.name}`;
      if (entry.isDirectory) {
        await walk(rel);
        continue;
      }
      const raw = await b.invoke("plugin:fs|read_text_file", {
        path: `${dir}/${rel}`,
        options: { baseDir: APP_DATA },
      });
      files.push({ path: rel, content: decoder.decode(toBytes(raw)) });
    }
  };

  await walk("");
  return files;
}

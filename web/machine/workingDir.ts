// Working directories of components below the application-data folder, and the
// files in them. Every path built here stays below "working/": the cleaned name
// and the checked id can hold neither "/" nor "..".
import { answerBytes, requireNativeBridge, type DirEntry } from "../service/nativeBridge";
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

function relativeDir(componentName: string, componentId: string): string {
  return `working/${safeName(componentName)}-${assertComponentId(componentId)}`;
}

async function appDataDir(): Promise<string> {
  return requireNativeBridge().invoke<string>("plugin:path|resolve_directory", { directory: APP_DATA });
}

export async function writeWorkingProgram(
  componentName: string,
  componentId: string,
  text: string,
): Promise<string> {
  const dir = relativeDir(componentName, componentId);
  const b = requireNativeBridge();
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

// Entries whose name starts with "." are left out: the shell's file scope refuses
// every such path, so one editor backup or swap file would otherwise make the
// whole working directory unreadable. They could never be uploaded either way.
function isHidden(name: string): boolean {
  return name.startsWith(".");
}

export async function readWorkingFiles(componentName: string, componentId: string): Promise<WorkingFile[]> {
  const dir = relativeDir(componentName, componentId);
  const b = requireNativeBridge();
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
      files.push({ path: rel, content: decoder.decode(answerBytes(raw)) });
    }
  };

  await walk("");
  return files;
}

// Working directories of components below the application-data folder, and the
// files in them. Every path built here stays below "working/": the cleaned name
// and the checked id can hold neither "/" nor "..".
import { appDataDir, createDir, listDir, readTextFile, writeTextFile } from "../service/native";
import type { WorkingFile } from "../service/records";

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

export async function writeWorkingProgram(
  componentName: string,
  componentId: string,
  text: string,
): Promise<string> {
  const dir = relativeDir(componentName, componentId);
  await createDir(dir, "appData");
  const file = `${dir}/${PROGRAM_FILE}`;
  await writeTextFile(file, text, "appData");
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
  const files: WorkingFile[] = [];

  const walk = async (sub: string): Promise<void> => {
    const listed = sub === "" ? dir : `${dir}/${sub}`;
    const entries = await listDir(listed, "appData");
    for (const entry of entries) {
      if (isHidden(entry.name)) continue;
      const rel = sub === "" ? entry.name : `${sub}/${entry.name}`;
      if (entry.isDirectory) {
        await walk(rel);
        continue;
      }
      files.push({ path: rel, content: await readTextFile(`${dir}/${rel}`, "appData") });
    }
  };

  await walk("");
  return files;
}

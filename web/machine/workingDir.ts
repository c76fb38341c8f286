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

// Bridge commands of one read in flight at once. Each command is a request of the
// web view's own, and most of its time goes to waiting between the processes, not
// to work: the more are in flight, the more of that waiting overlaps. Up to about
// 32, more in flight read a large directory faster; beyond that nothing is gained,
// and the shell's worker threads queue what they cannot start at once.
export const READS_AT_ONCE = 32;

// Runs tasks with at most `size` of them running at once, in the order given.
// Once a task has failed, the tasks not yet started fail with its reason unrun.
function boundedRunner(size: number) {
  const waiting: (() => void)[] = [];
  let running = 0;
  let failure: { reason: unknown } | null = null;
  const settled = () => {
    running--;
    if (failure) for (const start of waiting.splice(0)) start();
    else waiting.shift()?.();
  };
  return <T,>(task: () => Promise<T>): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const start = () => {
        if (failure) return reject(failure.reason);
        running++;
        Promise.resolve()
          .then(task)
          .then(resolve, (reason: unknown) => {
            failure ??= { reason };
            reject(reason);
          })
          .finally(settled);
      };
      if (failure || running < size) start();
      else waiting.push(start);
    });
}

// The files of the working directory, depth first in listing order. Listings and
// reads overlap, but the list keeps that order; any failed command fails the whole
// read, and no further command is sent after it.
export async function readWorkingFiles(componentName: string, componentId: string): Promise<WorkingFile[]> {
  const dir = relativeDir(componentName, componentId);
  const run = boundedRunner(READS_AT_ONCE);

  const walk = async (sub: string): Promise<WorkingFile[]> => {
    const entries = await run(() => listDir(sub === "" ? dir : `${dir}/${sub}`, "appData"));
    const parts = entries
      .filter((entry) => !isHidden(entry.name))
      .map(async (entry): Promise<WorkingFile[]> => {
        const rel = sub === "" ? entry.name : `${sub}/${entry.name}`;
        if (entry.isDirectory) return walk(rel);
        return [{ path: rel, content: await run(() => readTextFile(`${dir}/${rel}`, "appData")) }];
      });
    return (await Promise.all(parts)).flat();
  };

  return walk("");
}

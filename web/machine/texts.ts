// Texts derived from records for the machine page and the check-in dialog.
import type { Component, Reviewer } from "../service/records";

export function headVersion(component: Component): number {
  return component.headCommit?.versionNo ?? 0;
}

// The placeholder that "Download bundle" writes: five lines, each ended by a
// single line feed.
export function placeholderProgram(component: Component): string {
  return [
    `// ${component.name} — version ${headVersion(component)}`,
    "// Downloaded for offline editing",
    "PROGRAM Main",
    "  // PLC program placeholder",
    "END_PROGRAM",
  ]
    .map((line) => line + "\n")
    .join("");
}

const encoder = new TextEncoder();

// Size of a file's text once encoded as UTF-8, as the upload will carry it.
export function fileSizeText(content: string): string {
  const n = encoder.encode(content).length;
  if (n < 1024) return `${n} B`;
  return `${(n / 1024).toFixed(1)} KB`;
}

export function reviewerLabel(r: Reviewer): string {
  return `${r.displayName} (${r.email})`;
}

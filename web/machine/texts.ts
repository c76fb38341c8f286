// Texts derived from records for the machine page, the check-in dialog and the restore dialog.
import type { ChangeRequest, Component, Reviewer } from "./records";

export function headVersion(comp: Component): number {
  return comp.headCommit?.versionNo ?? 0;
}

// The placeholder that "Download bundle" writes: five lines, each ended by a
// single line feed.
export function placeholderProgram(comp: Component): string {
  return [
    `// ${comp.name} — version ${headVersion(comp)}`,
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

export function changeRequestLabel(cr: ChangeRequest): string {
  return `${cr.externalId ?? cr.id.slice(0, 8)} — ${cr.title}`;
}

export function reviewerLabel(r: Reviewer): string {
  return `${r.displayName} (${r.email})`;
}

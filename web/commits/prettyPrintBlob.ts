// Prepares a stored file content for the line difference: JSON contents are written
// again in one canonical layout, so two versions that differ only in spacing compare
// as identical. The engine's own JSON writer already gives that layout: two-blank
// indentation, minimal string escapes, numbers as the engine prints them, and members
// in the engine's property order (array-index names first, ascending; a repeated
// name keeps its first place and its last value).
export function prettyPrintBlob(text: string | null | undefined): string {
  if (!text) return "";
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return text;
  }
  return JSON.stringify(value, null, 2);
}

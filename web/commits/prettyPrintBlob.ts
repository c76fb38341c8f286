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
  // The writer escapes lone surrogates as \udxxx; they are written as they are, like
  // every other character that is not a quote, a backslash or a control character.
  return JSON.stringify(value, null, 2).replace(/(\\+)u(d[89a-f][0-9a-f]{2})/g, (escape, slashes: string, hex: string) =>
    slashes.length % 2 === 1 ? slashes.slice(1) + String.fromCharCode(parseInt(hex, 16)) : escape,
  );
}

// Prepares a stored file content for the line difference: JSON contents are written
// again in one canonical layout, so two versions that differ only in spacing compare
// as identical: two-blank indentation, minimal string escapes, numbers as the engine
// prints them, and members in the engine's property order (array-index names first,
// ascending; a repeated name keeps its first place and its last value).
export function prettyPrintBlob(text: string | null | undefined): string {
  if (!text) return "";
  try {
    return write(JSON.parse(text), "");
  } catch {
    // Not JSON, or nested too deeply to write again: compared as it is.
    return text;
  }
}

// The engine's JSON writer, except for numbers: a literal too large for a double
// reads as Infinity, which that writer would turn into null and so hide a change
// between such a value and a real null.
function write(value: unknown, indent: string): string {
  if (typeof value === "number") return String(value);
  if (value === null || typeof value !== "object") return quote(value);
  const inner = indent + "  ";
  if (Array.isArray(value)) {
    if (value.length === 0) return "[]";
    return `[\n${value.map((item) => inner + write(item, inner)).join(",\n")}\n${indent}]`;
  }
  const entries = Object.entries(value as Record<string, unknown>);
  if (entries.length === 0) return "{}";
  return `{\n${entries.map(([name, item]) => `${inner}${quote(name)}: ${write(item, inner)}`).join(",\n")}\n${indent}}`;
}

// The writer escapes lone surrogates as \udxxx; they are written as they are, like
// every other character that is not a quote, a backslash or a control character.
function quote(value: unknown): string {
  return JSON.stringify(value).replace(/(\\+)u(d[89a-f][0-9a-f]{2})/g, (escape, slashes: string, hex: string) =>
    slashes.length % 2 === 1 ? slashes.slice(1) + String.fromCharCode(parseInt(hex, 16)) : escape,
  );
}

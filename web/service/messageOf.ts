// The text to show for a failure: an error's message, or the shell's bare
// failure text when a text is what failed. Anything else has no text of its own
// and shows the fallback.
export function messageOf(error: unknown, fallback = "Unknown error"): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return fallback;
}

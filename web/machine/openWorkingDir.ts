// Opens a working directory in the file manager through the lazily loaded
// system-open module.
export async function openInFileManager(path: string): Promise<void> {
  const { openPath } = await import("./systemOpen");
  await openPath(path);
}

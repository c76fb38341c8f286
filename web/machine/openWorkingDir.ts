// Shows a component's working directory in the file manager through the lazily
// loaded system-open module.
import { workingDirPath } from "./workingDir";

export async function openInFileManager(path: string): Promise<void> {
  const { openPath } = await import("../service/systemOpen");
  await openPath(path);
}

// Failures are the console's only: the user sees nothing when the reveal fails.
export async function revealWorkingDir(componentName: string, componentId: string): Promise<void> {
  try {
    const path = await workingDirPath(componentName, componentId);
    await openInFileManager(path);
  } catch (error) {
    console.error("Open folder failed", error);
  }
}

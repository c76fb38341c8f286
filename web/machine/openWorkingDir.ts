// Shows a component's working directory in the file manager through the lazily
// loaded system-open module.
import { toast } from "sonner";
import { messageOf } from "../service/messageOf";
import { workingDirPath } from "./workingDir";

export async function openInFileManager(path: string): Promise<void> {
  const { openPath } = await import("../service/systemOpen");
  await openPath(path);
}

// A reveal that fails must say so: the button otherwise looks as if it did nothing.
export async function revealWorkingDir(componentName: string, componentId: string): Promise<void> {
  try {
    const path = await workingDirPath(componentName, componentId);
    await openInFileManager(path);
  } catch (error) {
    console.error("Open folder failed", error);
    toast.error("Open folder failed", { description: messageOf(error) });
  }
}

// The import dialog's project folder: chosen in the native chooser and walked over
// the bridge, or picked in the web view's own folder picker when that fails.
import { useRef, useState, type ChangeEvent, type RefObject } from "react";
import { chooseNativeFolder, discardBytes, folderNameOf, readWebPicked, walkFolder, type PickedFile } from "./folderWalk";

export interface PickedFolder {
  folderName: string;
  fileCount: number;
  // The web picker was tried after the user's click had gone stale: the next click opens it.
  webPickerArmed: boolean;
  webPicker: RefObject<HTMLInputElement | null>;
  chooseFolder: () => Promise<void>;
  onWebPick: (event: ChangeEvent<HTMLInputElement>) => Promise<void>;
  // Runs `upload` with the files picked now, which stay until it ends; once it has
  // succeeded, the service holds them and the dialog lets them go.
  upload: <T>(upload: (files: readonly PickedFile[]) => Promise<T>) => Promise<T>;
  reset: () => void;
}

// The files' bytes are held outside the dialog's rendered state (React keeps the
// state of a component's previous render until it renders again, long after a
// reset), and their memory is given back as soon as neither the dialog nor a
// running upload needs them: a project folder may be hundreds of megabytes.
export function usePickedFolder(onFolderName: (name: string) => void): PickedFolder {
  const picked = useRef<readonly PickedFile[]>([]);
  const uploading = useRef(new Set<readonly PickedFile[]>());
  const [fileCount, setFileCount] = useState(0);
  const [folderName, setFolderName] = useState("");
  const [webPickerArmed, setWebPickerArmed] = useState(false);
  const webPicker = useRef<HTMLInputElement>(null);

  const letGo = (files: readonly PickedFile[]) => {
    if (files !== picked.current && !uploading.current.has(files)) discardBytes(files);
  };
  const take = (files: readonly PickedFile[]) => {
    const before = picked.current;
    picked.current = files;
    setFileCount(files.length);
    letGo(before);
  };
  const takeFolderName = (name: string) => {
    setFolderName(name);
    onFolderName(name);
  };

  // Still tried at once: it opens when the click is fresh (the bridge failed fast),
  // and is ignored otherwise, in which case the hint's next click opens it.
  const openWebPicker = () => {
    setWebPickerArmed(true);
    webPicker.current?.click();
  };

  const chooseFolder = async () => {
    if (webPickerArmed) {
      setWebPickerArmed(false);
      webPicker.current?.click();
      return;
    }
    let path: string | null;
    try {
      path = await chooseNativeFolder();
    } catch {
      path = null;
    }
    if (path === null) {
      openWebPicker();
      return;
    }
    takeFolderName(folderNameOf(path));
    try {
      take(await walkFolder(path));
    } catch {
      openWebPicker();
    }
  };

  const onWebPick = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const chosen = Array.from(input.files ?? []);
    if (chosen.length === 0) return;
    setWebPickerArmed(false);
    take(await readWebPicked(chosen));
    const first = chosen[0].webkitRelativePath;
    if (first) takeFolderName(first.split("/")[0]);
    // Let the same folder be picked again.
    input.value = "";
  };

  const upload = async <T,>(send: (files: readonly PickedFile[]) => Promise<T>): Promise<T> => {
    const files = picked.current;
    uploading.current.add(files);
    try {
      const result = await send(files);
      if (picked.current === files) take([]);
      return result;
    } finally {
      uploading.current.delete(files);
      letGo(files);
    }
  };
  const reset = () => {
    take([]);
    setFolderName("");
    setWebPickerArmed(false);
  };

  return {
    folderName,
    fileCount,
    webPickerArmed,
    webPicker,
    chooseFolder,
    onWebPick,
    upload,
    reset,
  };
}

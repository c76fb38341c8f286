import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { Dialog } from "../ui/Dialog";
import { Button } from "../ui/Button";
import { InputField, Field, Select } from "../ui/Field";
import { FolderOpen, Upload } from "../ui/icons";
import { api } from "../service/api";
import { messageOf } from "../service/messageOf";
import { readErrorResponse, requestService } from "../service/request";
import { getToken } from "../service/token";
import { chooseNativeFolder, folderNameOf, walkFolder, webRelativePath, type PickedFile } from "./folderWalk";
import { importUploadPieces, OCTET_STREAM } from "./multipart";
import { IMPORT_DEVICE_KINDS } from "./plants";
import type { DeviceKind, ImportResult, ImportTarget } from "../service/records";

export type ImportStep = "select" | "uploading" | "done" | "error";

// The dialog keeps its state while closed and wipes it this long after a close.
export const RESET_DELAY_MS = 200;

// The web view opens its file picker for a script only while the user's click is
// fresh; after the native chooser or a walk it is not, so the dialog asks for one
// more click, which then opens the picker itself.
export const WEB_PICKER_HINT = "Click the folder button once more to pick the folder in the built-in picker.";

interface ImportProjectDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

// An empty service text is shown as it is; any other value as its text.
async function uploadError(response: Response): Promise<Error> {
  const { error } = await readErrorResponse(response);
  return new Error(error != null ? String(error) : `Upload failed (${response.status})`);
}

export function ImportProjectDialog({ open, onOpenChange }: ImportProjectDialogProps) {
  const [files, setFiles] = useState<PickedFile[]>([]);
  const [folderName, setFolderName] = useState("");
  const [machineName, setMachineName] = useState("");
  const [deviceKind, setDeviceKind] = useState<DeviceKind>("plc");
  const [step, setStep] = useState<ImportStep>("select");
  const [errorText, setErrorText] = useState("");
  const [outcome, setOutcome] = useState<ImportResult | null>(null);
  const [webPickerArmed, setWebPickerArmed] = useState(false);
  const webPicker = useRef<HTMLInputElement>(null);
  // The button of a finished step: the one that was pressed is gone by then, and
  // Enter should still lead on.
  const outcomeButton = useRef<HTMLButtonElement>(null);

  const createTarget = api.catalog.createImportTarget.useMutation();
  const utils = api.useUtils();

  const reset = () => {
    setFiles([]);
    setFolderName("");
    setMachineName("");
    setDeviceKind("plc");
    setStep("select");
    setErrorText("");
    setOutcome(null);
    setWebPickerArmed(false);
  };

  const close = () => {
    onOpenChange(false);
    // Not cancelled by a reopening: a dialog opened again within the delay is reset while open.
    setTimeout(reset, RESET_DELAY_MS);
  };

  const takeFolderName = (name: string) => {
    setFolderName(name);
    setMachineName((typed) => (typed === "" ? name : typed));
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
      openWebPicker();
      return;
    }
    if (path === null) {
      openWebPicker();
      return;
    }
    takeFolderName(folderNameOf(path));
    let walked: PickedFile[];
    try {
      walked = await walkFolder(path);
    } catch {
      openWebPicker();
      return;
    }
    setFiles(walked);
  };

  const onWebPick = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const chosen = Array.from(input.files ?? []);
    if (chosen.length === 0) return;
    setWebPickerArmed(false);
    const picked = await Promise.all(
      chosen.map(async (file) => ({
        path: webRelativePath(file),
        bytes: new Uint8Array(await file.arrayBuffer()),
        type: file.type || OCTET_STREAM,
      })),
    );
    setFiles(picked);
    const first = chosen[0].webkitRelativePath;
    if (first) takeFolderName(first.split("/")[0]);
    // Let the same folder be picked again.
    input.value = "";
  };

  const startImport = async () => {
    const upload = { files, machineName, deviceKind };
    setStep("uploading");
    setErrorText("");
    try {
      const target = (await createTarget.mutateAsync({
        machineName: upload.machineName,
        deviceKind: upload.deviceKind,
      })) as ImportTarget;
      const { pieces, contentType } = importUploadPieces(target.deviceId, upload.machineName, upload.files);
      const response = await requestService("/api/agent/sync", {
        method: "POST",
        headers: { "Content-Type": contentType },
        pieces,
        token: await getToken(),
      });
      if (!response.ok) throw await uploadError(response);
      const answer = (await response.json()) as ImportResult;
      setOutcome({ fileCount: answer.fileCount, versionNo: answer.versionNo });
      setStep("done");
      void utils.catalog.listPlants.invalidate();
      void utils.catalog.listMachines.invalidate();
    } catch (failure) {
      // The shell reports native request failures as bare texts, which say nothing useful to the user.
      setErrorText(typeof failure === "string" ? "Import failed" : messageOf(failure, "Import failed"));
      setStep("error");
    }
  };

  useEffect(() => {
    if (open && (step === "done" || step === "error")) outcomeButton.current?.focus();
  }, [open, step]);

  if (!open) return null;

  const canImport = files.length > 0 && machineName.trim() !== "";

  return (
    <Dialog
      title="Import Project Folder"
      onClose={close}
      onBackdropClick={close}
      backdropTestId="import-backdrop"
      look="steps"
    >
      {step === "select" && (
        <div className="space-y-4">
          <div>
            <label className="mb-1 block text-sm font-medium">Project Folder</label>
            <button
              type="button"
              onClick={() => void chooseFolder()}
              className="flex w-full items-center gap-2 rounded-md border border-dashed border-border px-3 py-3 text-sm text-muted-foreground hover:border-primary hover:text-foreground"
            >
              <FolderOpen className="h-4 w-4 shrink-0" />
              <span className="truncate">
                {files.length > 0 ? `${folderName} — ${files.length} files` : "Choose folder..."}
              </span>
            </button>
            {webPickerArmed && (
              <p data-testid="web-picker-hint" className="mt-1 text-xs text-muted-foreground">
                {WEB_PICKER_HINT}
              </p>
            )}
            <input
              ref={webPicker}
              type="file"
              className="hidden"
              tabIndex={-1}
              data-testid="web-folder-picker"
              multiple
              // Tells the window to offer a folder chooser rather than a file chooser.
              accept="inode/directory"
              // Folder selection attributes that React does not know by name.
              {...({ webkitdirectory: "", directory: "" } as Record<string, string>)}
              onChange={(event) => void onWebPick(event)}
            />
          </div>
          <InputField
            id="import-machine-name"
            label="Machine Name"
            type="text"
            value={machineName}
            placeholder="e.g. M01-AirbagWelder"
            onValue={setMachineName}
            look="outlined"
          />
          <Field id="import-device-kind" label="Device Type">
            <Select
              id="import-device-kind"
              value={deviceKind}
              onValue={setDeviceKind}
              options={IMPORT_DEVICE_KINDS}
              look="outlined"
            />
          </Field>
          <Button strong disabled={!canImport} onClick={() => void startImport()} className="flex w-full items-center justify-center gap-2">
            <Upload className="h-4 w-4" />
            {files.length > 0 ? `Import ${files.length} files` : "Import"}
          </Button>
        </div>
      )}

      {step === "uploading" && (
        <div className="flex flex-col items-center gap-3 py-6">
          <div className="h-8 w-8 animate-spin rounded-full border-2 border-primary border-t-transparent" />
          <p className="text-sm text-muted-foreground">{`Uploading ${files.length} files...`}</p>
        </div>
      )}

      {step === "done" && outcome && (
        <div className="flex flex-col items-center gap-3 py-4 text-center">
          <div className="flex h-12 w-12 items-center justify-center rounded-full bg-emerald-500/20">
            <Upload className="h-5 w-5 text-emerald-400" />
          </div>
          <p className="font-medium">Import complete</p>
          <p className="text-sm text-muted-foreground">
            {`${outcome.fileCount} files imported`}
            {outcome.versionNo != null && ` — version ${outcome.versionNo}`}
          </p>
          <Button ref={outcomeButton} strong onClick={close} className="w-full">
            Done
          </Button>
        </div>
      )}

      {step === "error" && (
        <div className="space-y-4">
          <p className="text-sm text-red-400">{errorText}</p>
          <Button ref={outcomeButton} variant="outline" strong onClick={() => setStep("select")} className="w-full">
            Try again
          </Button>
        </div>
      )}
    </Dialog>
  );
}

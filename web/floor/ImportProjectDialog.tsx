import { useEffect, useRef, useState, type RefObject } from "react";
import { Dialog } from "../ui/Dialog";
import { useLater } from "../ui/useLater";
import { Button } from "../ui/Button";
import { InputField, Field, Select } from "../ui/Field";
import { FolderOpen, Upload } from "../ui/icons";
import { api } from "../service/api";
import { importFailureText, importProject } from "./projectImport";
import { IMPORT_DEVICE_KINDS } from "./plants";
import type { DeviceKind, ImportResult, ImportTarget } from "../service/records";
import { usePickedFolder, type PickedFolder } from "./usePickedFolder";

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

// The dialog's state and its two actions besides the folder: start the import, close.
function useProjectImport(onOpenChange: (open: boolean) => void) {
  const [machineName, setMachineName] = useState("");
  const [deviceKind, setDeviceKind] = useState<DeviceKind>("plc");
  const [step, setStep] = useState<ImportStep>("select");
  const [errorText, setErrorText] = useState("");
  const [outcome, setOutcome] = useState<ImportResult | null>(null);
  const folder = usePickedFolder((name) => setMachineName((typed) => (typed === "" ? name : typed)));
  const createTarget = api.catalog.createImportTarget.useMutation();
  const utils = api.useUtils();
  const later = useLater();

  const reset = () => {
    folder.reset();
    setMachineName("");
    setDeviceKind("plc");
    setStep("select");
    setErrorText("");
    setOutcome(null);
  };

  const close = () => {
    onOpenChange(false);
    // Not cancelled by a reopening: a dialog opened again within the delay is reset while open.
    later(reset, RESET_DELAY_MS);
  };

  const startImport = async () => {
    setStep("uploading");
    setErrorText("");
    try {
      const result = await folder.upload((files) =>
        importProject({ machineName, deviceKind, files }, (input) => createTarget.mutateAsync(input) as Promise<ImportTarget>),
      );
      setOutcome(result);
      setStep("done");
      void utils.catalog.listPlants.invalidate();
      void utils.catalog.listMachines.invalidate();
    } catch (failure) {
      setErrorText(importFailureText(failure));
      setStep("error");
    }
  };

  return { machineName, setMachineName, deviceKind, setDeviceKind, step, setStep, errorText, outcome, folder, close, startImport };
}

export function ImportProjectDialog({ open, onOpenChange }: ImportProjectDialogProps) {
  const flow = useProjectImport(onOpenChange);
  const { step, outcome, close } = flow;
  // The button of a finished step: the one that was pressed is gone by then, and
  // Enter should still lead on.
  const outcomeButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (open && (step === "done" || step === "error")) outcomeButton.current?.focus();
  }, [open, step]);

  if (!open) return null;

  return (
    <Dialog
      title="Import Project Folder"
      onClose={close}
      onBackdropClick={close}
      backdropTestId="import-backdrop"
      look="steps"
    >
      {step === "select" && (
        <SelectStep
          folder={flow.folder}
          webPickerRef={flow.folder.webPicker}
          machineName={flow.machineName}
          onMachineName={flow.setMachineName}
          deviceKind={flow.deviceKind}
          onDeviceKind={flow.setDeviceKind}
          onImport={() => void flow.startImport()}
        />
      )}

      {step === "uploading" && (
        <div className="flex flex-col items-center gap-3 py-6">
          <div className="h-8 w-8 animate-spin rounded-full border-2 border-primary border-t-transparent" />
          <p className="text-sm text-muted-foreground">{`Uploading ${flow.folder.fileCount} files...`}</p>
        </div>
      )}

      {step === "done" && outcome && <DoneStep outcome={outcome} buttonRef={outcomeButton} onDone={close} />}

      {step === "error" && (
        <div className="space-y-4">
          <p className="text-sm text-red-400">{flow.errorText}</p>
          <Button ref={outcomeButton} variant="outline" strong onClick={() => flow.setStep("select")} className="w-full">
            Try again
          </Button>
        </div>
      )}
    </Dialog>
  );
}

interface SelectStepProps {
  folder: Omit<PickedFolder, "webPicker">;
  webPickerRef: RefObject<HTMLInputElement | null>;
  machineName: string;
  onMachineName: (name: string) => void;
  deviceKind: DeviceKind;
  onDeviceKind: (kind: DeviceKind) => void;
  onImport: () => void;
}

function SelectStep({ folder, webPickerRef, machineName, onMachineName, deviceKind, onDeviceKind, onImport }: SelectStepProps) {
  const { fileCount } = folder;
  const canImport = fileCount > 0 && machineName.trim() !== "";
  return (
    <div className="space-y-4">
      <div>
        <label className="mb-1 block text-sm font-medium">Project Folder</label>
        <button
          type="button"
          onClick={() => void folder.chooseFolder()}
          className="flex w-full items-center gap-2 rounded-md border border-dashed border-border px-3 py-3 text-sm text-muted-foreground hover:border-primary hover:text-foreground"
        >
          <FolderOpen className="h-4 w-4 shrink-0" />
          <span className="truncate">{fileCount > 0 ? `${folder.folderName} — ${fileCount} files` : "Choose folder..."}</span>
        </button>
        {folder.webPickerArmed && (
          <p data-testid="web-picker-hint" className="mt-1 text-xs text-muted-foreground">
            {WEB_PICKER_HINT}
          </p>
        )}
        <input
          ref={webPickerRef}
          type="file"
          className="hidden"
          tabIndex={-1}
          data-testid="web-folder-picker"
          multiple
          // Tells the window to offer a folder chooser rather than a file chooser.
          accept="inode/directory"
          // Folder selection attributes that React does not know by name.
          {...({ webkitdirectory: "", directory: "" } as Record<string, string>)}
          onChange={(event) => void folder.onWebPick(event)}
        />
      </div>
      <InputField
        id="import-machine-name"
        label="Machine Name"
        type="text"
        value={machineName}
        placeholder="e.g. M01-AirbagWelder"
        onValue={onMachineName}
        look="outlined"
      />
      <Field id="import-device-kind" label="Device Type">
        <Select
          id="import-device-kind"
          value={deviceKind}
          onValue={onDeviceKind}
          options={IMPORT_DEVICE_KINDS}
          look="outlined"
        />
      </Field>
      <Button strong disabled={!canImport} onClick={onImport} className="flex w-full items-center justify-center gap-2">
        <Upload className="h-4 w-4" />
        {fileCount > 0 ? `Import ${fileCount} files` : "Import"}
      </Button>
    </div>
  );
}

function DoneStep({
  outcome,
  buttonRef,
  onDone,
}: {
  outcome: ImportResult;
  buttonRef: RefObject<HTMLButtonElement | null>;
  onDone: () => void;
}) {
  return (
    <div className="flex flex-col items-center gap-3 py-4 text-center">
      <div className="flex h-12 w-12 items-center justify-center rounded-full bg-emerald-500/20">
        <Upload className="h-5 w-5 text-emerald-400" />
      </div>
      <p className="font-medium">Import complete</p>
      <p className="text-sm text-muted-foreground">
        {`${outcome.fileCount} files imported`}
        {outcome.versionNo != null && ` — version ${outcome.versionNo}`}
      </p>
      <Button ref={buttonRef} strong onClick={onDone} className="w-full">
        Done
      </Button>
    </div>
  );
}

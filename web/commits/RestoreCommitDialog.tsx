import { useState } from "react";
import { Dialog, DialogFooter } from "../ui/Dialog";
import { CONTROL_CLASS, Field, Select } from "../ui/Field";
import { RotateCcw } from "../ui/icons";
import { api } from "../service/api";
import { messageOf } from "../service/messageOf";
import { changeRequestLabel, type ChangeRequest, type RestoreResult } from "../service/records";

export interface RestoreCommitDialogProps {
  commitId: string;
  machineId?: string | null;
  onClose: () => void;
  onSuccess: (newCommitId: string) => void;
}

// The page mounts the dialog only while it is open, so every opening starts with no
// change request chosen.
export function RestoreCommitDialog({ commitId, machineId, onClose, onSuccess }: RestoreCommitDialogProps) {
  const [crId, setCrId] = useState("");
  const changeRequests = api.cr.listByMachine.useQuery(
    { machineId: machineId ?? "", activeOnly: true },
    { enabled: !!machineId },
  );
  // Options given to the hook (not to mutate) still run after the dialog was closed, so a
  // restore that ends later still leads to the new commit.
  const restore = api.commit.restore.useMutation({
    onSuccess: (result: RestoreResult) => onSuccess(result.commitId),
  });

  const list: ChangeRequest[] = machineId && Array.isArray(changeRequests.data) ? changeRequests.data : [];
  const disabled = crId === "" || restore.isPending;

  return (
    <Dialog
      title="Restore Commit"
      onClose={onClose}
      backdropClassName="fixed inset-0 z-50 flex items-center justify-center bg-black/50"
      panelClassName="w-full max-w-sm rounded-xl border border-border bg-card p-6 text-card-foreground shadow-lg outline-none"
      closeClassName="rounded-md p-1 text-sm text-muted-foreground hover:bg-accent"
    >
      <p className="mb-4 text-sm text-muted-foreground">
        This will create a new commit that restores the tree to this version. Select a Change Request to link it to.
      </p>
      <Field id="restore-cr" label="Change Request">
        <Select
          id="restore-cr"
          value={crId}
          onValue={setCrId}
          placeholder="Select a CR..."
          options={list.map((cr) => ({ value: cr.id, label: changeRequestLabel(cr) }))}
          className={`mb-4 ${CONTROL_CLASS}`}
        />
      </Field>
      {restore.error && (
        <div role="alert" className="mb-4 rounded-md bg-destructive/10 p-3 text-sm text-destructive">
          {messageOf(restore.error)}
        </div>
      )}
      <DialogFooter onCancel={onClose} cancelClassName="rounded-md border border-border px-4 py-2 text-sm text-muted-foreground hover:bg-accent">
        <button
          type="button"
          disabled={disabled}
          onClick={() => restore.mutate({ commitId, crId })}
          className="flex items-center gap-2 rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground hover:bg-primary/90 disabled:opacity-50"
        >
          <RotateCcw className="h-4 w-4" />
          {restore.isPending ? "Restoring..." : "Restore"}
        </button>
      </DialogFooter>
    </Dialog>
  );
}

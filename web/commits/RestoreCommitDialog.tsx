import { useState } from "react";
import { Dialog, DialogFooter } from "../ui/Dialog";
import { Alert } from "../ui/Alert";
import { Button } from "../ui/Button";
import { Field, Select } from "../ui/Field";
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
      look="confirm"
    >
      <p className="mb-4 text-sm text-muted-foreground">
        This will create a new commit that restores the tree to this version. Select a Change Request to link it to.
      </p>
      <Field id="restore-cr" label="Change Request" className="mb-4">
        <Select
          id="restore-cr"
          value={crId}
          onValue={setCrId}
          placeholder="Select a CR..."
          options={list.map((cr) => ({ value: cr.id, label: changeRequestLabel(cr) }))}
          look="dialog"
        />
      </Field>
      {restore.error && (
        <Alert tone="error" role="alert" className="mb-4 p-3">
          {messageOf(restore.error)}
        </Alert>
      )}
      <DialogFooter onCancel={onClose}>
        <Button disabled={disabled} onClick={() => restore.mutate({ commitId, crId })} className="flex items-center gap-2">
          <RotateCcw className="h-4 w-4" />
          {restore.isPending ? "Restoring..." : "Restore"}
        </Button>
      </DialogFooter>
    </Dialog>
  );
}

import { useRef, useState } from "react";
import { RotateCcw, X } from "../frame/icons";
import { useModalFocus } from "../frame/useModalFocus";
import type { ChangeRequest } from "../machine/records";
import { changeRequestLabel } from "../machine/texts";
import { api } from "../service/api";
import { messageOf } from "../service/messageOf";
import type { RestoreResult } from "./records";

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
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box);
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
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50">
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby="restore-commit-title"
        tabIndex={-1}
        className="w-full max-w-sm rounded-xl border border-border bg-card p-6 text-card-foreground shadow-lg outline-none"
      >
        <div className="mb-4 flex items-center justify-between">
          <h2 id="restore-commit-title" className="text-lg font-semibold">
            Restore Commit
          </h2>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="rounded-md p-1 text-sm text-muted-foreground hover:bg-accent"
          >
            <X className="h-4 w-4" />
          </button>
        </div>
        <p className="mb-4 text-sm text-muted-foreground">
          This will create a new commit that restores the tree to this version. Select a Change Request to link it
          to.
        </p>
        <label htmlFor="restore-cr" className="mb-1 block text-sm font-medium">
          Change Request
        </label>
        <select
          id="restore-cr"
          value={crId}
          onChange={(e) => setCrId(e.target.value)}
          className="mb-4 w-full rounded-md border border-input bg-background px-3 py-2 text-sm focus:outline-none focus:ring-2 focus:ring-ring"
        >
          <option value="">Select a CR...</option>
          {list.map((cr) => (
            <option key={cr.id} value={cr.id}>
              {changeRequestLabel(cr)}
            </option>
          ))}
        </select>
        {restore.error && (
          <div role="alert" className="mb-4 rounded-md bg-destructive/10 p-3 text-sm text-destructive">
            {messageOf(restore.error)}
          </div>
        )}
        <div className="flex justify-end gap-2">
          <button
            type="button"
            onClick={onClose}
            className="rounded-md border border-border px-4 py-2 text-sm text-muted-foreground hover:bg-accent"
          >
            Cancel
          </button>
          <button
            type="button"
            disabled={disabled}
            onClick={() => restore.mutate({ commitId, crId })}
            className="flex items-center gap-2 rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground hover:bg-primary/90 disabled:opacity-50"
          >
            <RotateCcw className="h-4 w-4" />
            {restore.isPending ? "Restoring..." : "Restore"}
          </button>
        </div>
      </div>
    </div>
  );
}

// The commit page's drift notice: a drift commit that nobody has acknowledged yet
// offers the acknowledgement form; an acknowledged one shows the reason given.
import { useEffect, useRef, useState, type RefObject } from "react";
import { toast } from "sonner";
import { Button } from "../ui/Button";
import { controlClass } from "../ui/Field";
import { CircleCheck, TriangleAlert } from "../ui/icons";
import { api } from "../service/api";
import { messageOf } from "../service/messageOf";
import { driftNotice } from "./drift";
import type { CommitDetail } from "../service/records";

const FOCUS_DELAY_MS = 50;

export interface DriftAcknowledgement {
  formOpen: boolean;
  reason: string;
  setReason: (reason: string) => void;
  reasonRef: RefObject<HTMLTextAreaElement | null>;
  openForm: () => void;
  cancelForm: () => void;
  confirm: () => void;
  saving: boolean;
}

// The form's state belongs to the page: it survives a move to another commit,
// which keeps the page mounted.
export function useDriftAcknowledgement(commitId: string): DriftAcknowledgement {
  const utils = api.useUtils();
  const [formOpen, setFormOpen] = useState(false);
  const [reason, setReason] = useState("");
  const reasonRef = useRef<HTMLTextAreaElement>(null);
  const focusTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (focusTimer.current) clearTimeout(focusTimer.current);
    },
    [],
  );

  // Hook-level callbacks: they still run when the acknowledgement ends after the form
  // was cancelled or the page left.
  const acknowledge = api.commit.acknowledgeDrift.useMutation({
    onSuccess: (_data: unknown, input: { commitId: string; reason: string }) => {
      toast.success("Drift acknowledged");
      setFormOpen(false);
      setReason("");
      void utils.commit.get.invalidate({ id: input.commitId });
      // The machine list carries the drift marks of the sidebar and the floor; nothing
      // else renews it while the user stays on commit pages.
      void utils.catalog.listMachines.invalidate();
    },
    onError: (error: unknown) => {
      toast.error(messageOf(error));
    },
  });

  const openForm = () => {
    setFormOpen(true);
    if (focusTimer.current) clearTimeout(focusTimer.current);
    // eslint-disable-next-line no-restricted-globals -- one at a time, cleared on unmount above
    focusTimer.current = setTimeout(() => {
      focusTimer.current = null;
      reasonRef.current?.focus();
    }, FOCUS_DELAY_MS);
  };
  const cancelForm = () => {
    setFormOpen(false);
    setReason("");
  };
  const confirm = () => acknowledge.mutate({ commitId, reason: reason.trim() });

  return { formOpen, reason, setReason, reasonRef, openForm, cancelForm, confirm, saving: acknowledge.isPending };
}

export function DriftNotice({ commit, drift }: { commit: CommitDetail; drift: DriftAcknowledgement }) {
  const notice = driftNotice(commit);
  if (notice.state === "acknowledged") {
    return (
      <div className="flex items-start gap-3 rounded-lg border border-amber-500/30 bg-amber-500/5 p-4">
        <CircleCheck className="mt-0.5 h-4 w-4 shrink-0 text-amber-500" />
        <div>
          <p className="text-sm font-medium text-amber-700 dark:text-amber-400">Drift acknowledged</p>
          {notice.reason !== null && <p className="text-xs text-muted-foreground">{notice.reason}</p>}
        </div>
      </div>
    );
  }
  if (notice.state !== "unacknowledged") return null;
  return (
    <div className="rounded-lg border border-red-500/30 bg-red-500/5 p-4">
      <div className="flex items-start gap-3">
        <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0 text-red-500" />
        <div className="flex-1">
          <p className="text-sm font-medium text-red-700 dark:text-red-400">
            Unacknowledged drift — program changed without a Change Request
          </p>
          <p className="text-xs text-muted-foreground">Review the diff and confirm whether this change was intentional.</p>
        </div>
        {!drift.formOpen && (
          <Button variant="danger" size="sm" onClick={drift.openForm} className="shrink-0">
            Mark as Intentional
          </Button>
        )}
      </div>
      {drift.formOpen && <AcknowledgementForm drift={drift} reasonRef={drift.reasonRef} />}
    </div>
  );
}

function AcknowledgementForm({
  drift,
  reasonRef,
}: {
  drift: DriftAcknowledgement;
  reasonRef: RefObject<HTMLTextAreaElement | null>;
}) {
  return (
    <div className="mt-3 flex flex-col gap-2 border-t border-red-500/20 pt-3">
      <textarea
        ref={reasonRef}
        rows={2}
        value={drift.reason}
        onChange={(e) => drift.setReason(e.target.value)}
        placeholder="Explain why this change was intentional..."
        className={controlClass("dialog")}
      />
      <div className="flex justify-end gap-2">
        <Button variant="cancel" size="sm" onClick={drift.cancelForm}>
          Cancel
        </Button>
        <Button variant="warning" size="sm" disabled={drift.reason.trim() === "" || drift.saving} onClick={drift.confirm}>
          {drift.saving ? "Saving..." : "Confirm Acknowledgement"}
        </Button>
      </div>
    </div>
  );
}

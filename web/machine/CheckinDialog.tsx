import type { KeyboardEvent } from "react";
import { Eye, TriangleAlert, Upload } from "../ui/icons";
import { toast } from "sonner";
import { Dialog, DialogFooter } from "../ui/Dialog";
import { Alert } from "../ui/Alert";
import { Button } from "../ui/Button";
import { controlClass, Field, Select } from "../ui/Field";
import { api } from "../service/api";
import { messageOf } from "../service/messageOf";
import { changeRequestLabel, type ChangeRequest, type CheckinResult, type Reviewer, type WorkingFile } from "../service/records";
import { CheckinFiles, useWorkingFiles } from "./CheckinFiles";
import { clearDraft } from "./drafts";
import { reviewerLabel } from "./texts";
import { useCheckinDraft } from "./useCheckinDraft";

export interface CheckinDialogProps {
  componentId: string;
  componentName: string;
  machineId: string;
  currentUserId: string | null | undefined;
  onClose: () => void;
  onSuccess: () => void;
}

export interface CheckinInput {
  componentId: string;
  message: string;
  crId: string;
  // Both members are always present; undefined travels as an annotated absent value.
  reviewerId: string | undefined;
  files: WorkingFile[] | undefined;
}

export function buildCheckinInput(
  componentId: string,
  message: string,
  crId: string,
  reviewerId: string,
  files: readonly WorkingFile[],
): CheckinInput {
  return {
    componentId,
    message: message.trim(),
    crId,
    reviewerId: reviewerId === "" ? undefined : reviewerId,
    files: files.length === 0 ? undefined : [...files],
  };
}

// Callbacks given to the hook survive the dialog's closing, so a check-in that
// finishes after it still shows its toast and clears the draft.
function useCheckin(onSuccess: () => void) {
  return api.component.checkin.useMutation({
    onSuccess: (result: CheckinResult, input: CheckinInput) => {
      void clearDraft(input.componentId).catch(() => {});
      toast.success("Check-in complete", {
        description: `Version ${result.versionNo} committed (${input.files?.length ?? 0} files uploaded)`,
      });
      onSuccess();
    },
    onError: (error: unknown) => {
      toast.error("Check-in failed", { description: messageOf(error) });
    },
  });
}

export function CheckinDialog({
  componentId,
  componentName,
  machineId,
  currentUserId,
  onClose,
  onSuccess,
}: CheckinDialogProps) {
  const form = useCheckinDraft(componentId);
  const { message, crId, reviewerId } = form;
  const workingFiles = useWorkingFiles(componentName, componentId);

  const crQuery = api.cr.listByMachine.useQuery({ machineId, activeOnly: true });
  const reviewerQuery = api.catalog.listReviewers.useQuery(
    { excludeUserId: currentUserId ?? "" },
    { enabled: !!currentUserId },
  );

  const checkin = useCheckin(onSuccess);

  const canSubmit = message.trim() !== "" && crId !== "" && !checkin.isPending;
  const submit = () => {
    if (message.trim() === "" || crId === "") return;
    checkin.mutate(buildCheckinInput(componentId, message, crId, reviewerId, workingFiles.files));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") onClose();
  };

  return (
    <Dialog
      title={`Check In — ${componentName}`}
      onClose={onClose}
      onKeyDown={onKeyDown}
      look="form"
    >
      <div className="flex flex-col gap-4">
        <ChangeRequestField changeRequests={crQuery.data} crId={crId} onCrId={form.setCrId} />
        <ReviewerField reviewers={reviewerQuery.data ?? []} reviewerId={reviewerId} onReviewerId={form.setReviewerId} />
        <CheckinFiles {...workingFiles} />

        <Field id="checkin-message" label="Commit Message">
          <textarea
            id="checkin-message"
            rows={3}
            value={message}
            onChange={(e) => form.setMessage(e.target.value)}
            placeholder="Describe the changes made..."
            className={controlClass("dialog")}
          />
        </Field>

        {checkin.error != null && (
          <Alert tone="error" role="alert">
            {messageOf(checkin.error)}
          </Alert>
        )}

        <DialogFooter onCancel={onClose}>
          <Button strong disabled={!canSubmit} onClick={submit} className="inline-flex items-center gap-2">
            <Upload className="h-4 w-4" />
            {checkin.isPending ? "Submitting..." : "Submit Check-in"}
          </Button>
        </DialogFooter>
      </div>
    </Dialog>
  );
}

// The change request is required. A warning stands in place of the selection once
// the machine's list has come empty; while it is still coming, the selection shows.
function ChangeRequestField({
  changeRequests,
  crId,
  onCrId,
}: {
  changeRequests: ChangeRequest[] | undefined;
  crId: string;
  onCrId: (crId: string) => void;
}) {
  return (
    <Field
      id="checkin-cr"
      label={
        <>
          Change Request <span className="text-destructive">*</span>
        </>
      }
    >
      {changeRequests !== undefined && changeRequests.length === 0 ? (
        <Alert tone="warning" icon={<TriangleAlert className="mt-0.5 h-4 w-4 shrink-0" />} iconAtTop>
          No open change requests for this machine. Create a CR before checking in.
        </Alert>
      ) : (
        <Select
          id="checkin-cr"
          value={crId}
          onValue={onCrId}
          placeholder="— Select a change request —"
          options={(changeRequests ?? []).map((cr) => ({ value: cr.id, label: changeRequestLabel(cr) }))}
          look="dialog"
        />
      )}
    </Field>
  );
}

function ReviewerField({
  reviewers,
  reviewerId,
  onReviewerId,
}: {
  reviewers: Reviewer[];
  reviewerId: string;
  onReviewerId: (reviewerId: string) => void;
}) {
  return (
    <Field id="checkin-reviewer" label="Peer Reviewer (optional)">
      <Select
        id="checkin-reviewer"
        value={reviewerId}
        onValue={onReviewerId}
        placeholder="No reviewer"
        options={reviewers.map((r) => ({ value: r.id, label: reviewerLabel(r) }))}
        look="dialog"
      />
      {reviewerId !== "" && (
        <p className="mt-1 flex items-center gap-1 text-xs text-yellow-600">
          <Eye className="h-3 w-3" />
          This commit will require peer review
        </p>
      )}
    </Field>
  );
}

import { useEffect, useState, type KeyboardEvent } from "react";
import { Eye, FileText, LoaderCircle, TriangleAlert, Upload } from "../ui/icons";
import { toast } from "sonner";
import { Dialog, DialogFooter } from "../ui/Dialog";
import { Alert } from "../ui/Alert";
import { Button } from "../ui/Button";
import { controlClass, Field, Select } from "../ui/Field";
import { api } from "../service/api";
import { messageOf } from "../service/messageOf";
import { changeRequestLabel, type ChangeRequest, type CheckinResult, type Reviewer, type WorkingFile } from "../service/records";
import { readWorkingFiles } from "./workingDir";
import { clearDraft, loadDraft, saveDraft } from "./drafts";
import { fileSizeText, reviewerLabel } from "./texts";

export interface CheckinDialogProps {
  componentId: string;
  componentName: string;
  machineId: string;
  currentUserId: string | null | undefined;
  onClose: () => void;
  onSuccess: () => void;
}

const AUTOSAVE_DELAY_MS = 500;

function textOrEmpty(value: unknown): string {
  return typeof value === "string" ? value : "";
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

export function CheckinDialog({
  componentId,
  componentName,
  machineId,
  currentUserId,
  onClose,
  onSuccess,
}: CheckinDialogProps) {
  const [message, setMessage] = useState("");
  const [crId, setCrId] = useState("");
  const [reviewerId, setReviewerId] = useState("");
  const [draftLoaded, setDraftLoaded] = useState(false);
  const [files, setFiles] = useState<WorkingFile[]>([]);
  const [readingFiles, setReadingFiles] = useState(true);
  const [readError, setReadError] = useState<string | null>(null);

  // Read once per opening: later changes on disk are not seen.
  useEffect(() => {
    let live = true;
    readWorkingFiles(componentName, componentId)
      .then((list) => {
        if (live) setFiles(list);
      })
      .catch((error: unknown) => {
        console.error("Failed to read working files", error);
        if (live) setReadError("Could not read working directory");
      })
      .finally(() => {
        if (live) setReadingFiles(false);
      });
    return () => {
      live = false;
    };
  }, [componentName, componentId]);

  useEffect(() => {
    let live = true;
    loadDraft(componentId)
      .then((draft) => {
        if (live && draft) {
          // The store file can be edited by hand: a member that is not a text
          // would break the form's rendering, so it restores as empty.
          setMessage(textOrEmpty(draft.message));
          setCrId(textOrEmpty(draft.crId));
          setReviewerId(textOrEmpty(draft.reviewerId));
        }
      })
      .catch((error: unknown) => {
        console.error("Failed to load draft", error);
      })
      .finally(() => {
        if (live) setDraftLoaded(true);
      });
    return () => {
      live = false;
    };
  }, [componentId]);

  // Only the latest scheduled save runs; closing the dialog cancels it.
  useEffect(() => {
    const timer = setTimeout(() => {
      if (!draftLoaded) return;
      saveDraft(componentId, { message, crId, reviewerId }).catch(() => {});
    }, AUTOSAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [componentId, message, crId, reviewerId, draftLoaded]);

  const crQuery = api.cr.listByMachine.useQuery({ machineId, activeOnly: true });
  const reviewerQuery = api.catalog.listReviewers.useQuery(
    { excludeUserId: currentUserId ?? "" },
    { enabled: !!currentUserId },
  );
  const changeRequests: ChangeRequest[] = crQuery.data ?? [];
  const reviewers: Reviewer[] = reviewerQuery.data ?? [];

  // Callbacks given to the hook survive the dialog's closing, so a check-in
  // that finishes after it still shows its toast and clears the draft.
  const checkin = api.component.checkin.useMutation({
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

  const canSubmit = message.trim() !== "" && crId !== "" && !checkin.isPending;
  const submit = () => {
    if (message.trim() === "" || crId === "") return;
    checkin.mutate(buildCheckinInput(componentId, message, crId, reviewerId, files));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") onClose();
  };

  const crEmpty = crQuery.data !== undefined && crQuery.data.length === 0;

  return (
    <Dialog
      title={`Check In — ${componentName}`}
      onClose={onClose}
      onKeyDown={onKeyDown}
      look="form"
    >
      <div className="flex flex-col gap-4">
        <Field
          id="checkin-cr"
          label={
            <>
              Change Request <span className="text-destructive">*</span>
            </>
          }
        >
          {crEmpty ? (
            <Alert tone="warning" icon={<TriangleAlert className="mt-0.5 h-4 w-4 shrink-0" />} iconAtTop>
              No open change requests for this machine. Create a CR before checking in.
            </Alert>
          ) : (
            <Select
              id="checkin-cr"
              value={crId}
              onValue={setCrId}
              placeholder="— Select a change request —"
              options={changeRequests.map((cr) => ({ value: cr.id, label: changeRequestLabel(cr) }))}
              look="dialog"
            />
          )}
        </Field>

        <Field id="checkin-reviewer" label="Peer Reviewer (optional)">
          <Select
            id="checkin-reviewer"
            value={reviewerId}
            onValue={setReviewerId}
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

        <div>
          <div className="mb-1 text-sm font-medium">Files to upload</div>
          {readingFiles ? (
            <Alert tone="progress" icon={<LoaderCircle className="h-4 w-4 animate-spin" />}>
              Reading working directory...
            </Alert>
          ) : readError !== null ? (
            <Alert tone="error" icon={<TriangleAlert className="h-4 w-4" />}>
              {readError}
            </Alert>
          ) : files.length === 0 ? (
            <Alert tone="caution" icon={<TriangleAlert className="h-4 w-4" />}>
              No files found in working directory
            </Alert>
          ) : (
            <ul className="max-h-32 overflow-y-auto rounded-md border border-border" aria-label="Files to upload">
              {files.map((f) => (
                <li key={f.path} className="flex items-center justify-between gap-2 px-3 py-1 text-xs">
                  <span className="flex min-w-0 items-center gap-1">
                    <FileText className="h-3 w-3 shrink-0" />
                    <span className="truncate">{f.path}</span>
                  </span>
                  <span className="shrink-0 text-muted-foreground">{fileSizeText(f.content)}</span>
                </li>
              ))}
            </ul>
          )}
        </div>

        <Field id="checkin-message" label="Commit Message">
          <textarea
            id="checkin-message"
            rows={3}
            value={message}
            onChange={(e) => setMessage(e.target.value)}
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

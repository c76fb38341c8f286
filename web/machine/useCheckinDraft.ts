// The check-in form's fields, restored from the component's draft when the dialog
// opens and saved back while the user fills them in.
import { useEffect, useState } from "react";
import { loadDraft, saveDraft } from "./drafts";

const AUTOSAVE_DELAY_MS = 500;

function textOrEmpty(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export interface CheckinForm {
  message: string;
  crId: string;
  reviewerId: string;
  setMessage: (message: string) => void;
  setCrId: (crId: string) => void;
  setReviewerId: (reviewerId: string) => void;
}

export function useCheckinDraft(componentId: string): CheckinForm {
  const [message, setMessage] = useState("");
  const [crId, setCrId] = useState("");
  const [reviewerId, setReviewerId] = useState("");
  const [draftLoaded, setDraftLoaded] = useState(false);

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
    // eslint-disable-next-line no-restricted-globals -- cleared by this effect's cleanup
    const timer = setTimeout(() => {
      if (!draftLoaded) return;
      saveDraft(componentId, { message, crId, reviewerId }).catch(() => {});
    }, AUTOSAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [componentId, message, crId, reviewerId, draftLoaded]);

  return { message, crId, reviewerId, setMessage, setCrId, setReviewerId };
}

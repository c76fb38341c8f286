// Unfinished check-in forms, one per component id, kept in "drafts.json" so the
// dialog comes back as the user left it, across sign-outs and restarts.
import { PersistentStore } from "../service/store";

// The unfinished check-in form of one component. An empty text means "none".
export interface CheckinDraft {
  message: string;
  crId: string;
  reviewerId: string;
}

export const draftStore = new PersistentStore("drafts.json");

// Only the empty text counts as empty: a message of blanks is kept.
function isEmptyDraft(draft: CheckinDraft): boolean {
  return draft.message === "" && draft.crId === "" && draft.reviewerId === "";
}

export async function saveDraft(componentId: string, draft: CheckinDraft): Promise<void> {
  if (isEmptyDraft(draft)) {
    await draftStore.delete(componentId);
  } else {
    const { message, crId, reviewerId } = draft;
    await draftStore.set(componentId, { message, crId, reviewerId });
  }
  await draftStore.save();
}

export async function loadDraft(componentId: string): Promise<CheckinDraft | null> {
  const stored = await draftStore.get<CheckinDraft>(componentId);
  return stored ?? null;
}

export async function clearDraft(componentId: string): Promise<void> {
  await draftStore.delete(componentId);
  await draftStore.save();
}

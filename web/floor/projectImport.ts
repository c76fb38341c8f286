// The project import itself, apart from its dialog: an import target asked of the
// service, then every picked file in one multipart upload to its agent endpoint.
import { messageOf } from "../service/messageOf";
import { readErrorResponse, requestService } from "../service/request";
import { getToken } from "../service/token";
import type { PickedFile } from "./folderWalk";
import { importUploadPieces } from "./multipart";
import type { DeviceKind, ImportResult, ImportTarget } from "../service/records";

export interface ImportRequest {
  // Exactly as typed: only the dialog's enabling test trims it.
  machineName: string;
  deviceKind: DeviceKind;
  files: readonly PickedFile[];
}

// Asks the service for the target (in the dialog, the procedure's mutation).
export type CreateImportTarget = (input: { machineName: string; deviceKind: DeviceKind }) => Promise<ImportTarget>;

// An empty service text is shown as it is; any other value as its text.
async function uploadError(response: Response): Promise<Error> {
  const { error } = await readErrorResponse(response);
  return new Error(error != null ? String(error) : `Upload failed (${response.status})`);
}

// Uploads the files to the target's device; answers the service's count and version.
export async function uploadProject(deviceId: string, machineName: string, files: readonly PickedFile[]): Promise<ImportResult> {
  const { pieces, contentType } = importUploadPieces(deviceId, machineName, files);
  const response = await requestService("/api/agent/sync", {
    method: "POST",
    headers: { "Content-Type": contentType },
    pieces,
    token: await getToken(),
  });
  if (!response.ok) throw await uploadError(response);
  const answer = (await response.json()) as ImportResult;
  return { fileCount: answer.fileCount, versionNo: answer.versionNo };
}

// The whole import. Nothing is uploaded when the target cannot be created; a target
// created for an upload that then fails stays on the service.
export async function importProject(request: ImportRequest, createTarget: CreateImportTarget): Promise<ImportResult> {
  const { machineName, deviceKind, files } = request;
  const target = await createTarget({ machineName, deviceKind });
  return uploadProject(target.deviceId, machineName, files);
}

// The text the dialog shows for a failed import. The shell reports native request
// failures as bare texts, which say nothing useful to the user.
export function importFailureText(failure: unknown): string {
  return typeof failure === "string" ? "Import failed" : messageOf(failure, "Import failed");
}

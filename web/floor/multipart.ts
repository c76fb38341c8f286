// The project upload's multipart/form-data body: the framing as text, each file
// as a piece of its own, so that inside the shell a file read from disk is sent
// from disk (the body reads the same whichever fetch carries it).
import type { BodyPiece } from "../service/fetch";
import type { PickedFile } from "./folderWalk";

export const OCTET_STREAM = "application/octet-stream";

// Part and file names follow the form-data rules of the HTML standard: line
// breaks and double quotes cannot appear inside the quoted header value.
export function escapeFormName(name: string): string {
  return name.replace(/\n/g, "%0A").replace(/\r/g, "%0D").replace(/"/g, "%22");
}

// A boundary that cannot occur by chance in the parts: fresh random text per request.
export function newBoundary(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  let tail = "";
  for (const b of bytes) tail += alphabet[b % alphabet.length];
  return `----harbourFoxFormBoundary${tail}`;
}

// The SHA-256 digest of `bytes` in lower-case hex, through the platform's crypto:
// it travels with a file named in the upload, so that the shell sends the file
// only while it still holds these bytes.
export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
  let hex = "";
  for (const b of digest) hex += b.toString(16).padStart(2, "0");
  return hex;
}

export interface MultipartPieces {
  pieces: BodyPiece[];
  contentType: string;
}

export function importUploadPieces(
  deviceId: string,
  machineName: string,
  files: readonly PickedFile[],
  boundary: string = newBoundary(),
): MultipartPieces {
  const pieces: BodyPiece[] = [];
  let text = "";
  const field = (name: string, value: string) => {
    text += `--${boundary}\r\nContent-Disposition: form-data; name="${escapeFormName(name)}"\r\n\r\n${value}\r\n`;
  };
  field("deviceId", deviceId);
  field("message", `Desktop import — ${machineName}`);
  field("kind", "baseline");
  for (const file of files) {
    text +=
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${escapeFormName(file.path)}"\r\n` +
      `Content-Type: ${file.type || OCTET_STREAM}\r\n\r\n`;
    pieces.push(text, { bytes: file.bytes, file: file.source, sha256: file.sha256 });
    text = "\r\n";
  }
  pieces.push(`${text}--${boundary}--\r\n`);
  return { pieces, contentType: `multipart/form-data; boundary=${boundary}` };
}

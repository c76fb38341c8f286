// The project upload's multipart/form-data body, built whole as bytes so that it
// crosses the bridge in one piece and reads the same whichever fetch carries it.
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

export interface MultipartBody {
  body: Uint8Array<ArrayBuffer>;
  contentType: string;
}

export function buildImportUpload(
  deviceId: string,
  machineName: string,
  files: readonly PickedFile[],
  boundary: string = newBoundary(),
): MultipartBody {
  const encoder = new TextEncoder();
  const chunks: Uint8Array[] = [];
  const text = (s: string) => chunks.push(encoder.encode(s));

  const field = (name: string, value: string) => {
    text(`--${boundary}\r\nContent-Disposition: form-data; name="${escapeFormName(name)}"\r\n\r\n`);
    text(value);
    text("\r\n");
  };
  field("deviceId", deviceId);
  field("message", `Desktop import — ${machineName}`);
  field("kind", "baseline");
  for (const file of files) {
    text(
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${escapeFormName(file.path)}"\r\n` +
        `Content-Type: ${file.type || OCTET_STREAM}\r\n\r\n`,
    );
    chunks.push(file.bytes);
    text("\r\n");
  }
  text(`--${boundary}--\r\n`);

  const body = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    body.set(c, at);
    at += c.length;
  }
  return { body, contentType: `multipart/form-data; boundary=${boundary}` };
}

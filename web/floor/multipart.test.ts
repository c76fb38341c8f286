import { joinPieces } from "../service/fetch";
import type { PickedFile } from "./folderWalk";
import { createHash } from "node:crypto";
import { escapeFormName, importUploadPieces, sha256Hex } from "./multipart";

// Reads a multipart body back with the platform's own form-data parser.
async function parse(body: Uint8Array<ArrayBuffer>, contentType: string) {
  return new Response(body, { headers: { "content-type": contentType } }).formData();
}

const bytes = (...values: number[]) => Uint8Array.from(values);

// The body as the web view's own fetch sends it: the pieces joined.
function buildImportUpload(deviceId: string, machineName: string, files: PickedFile[], boundary?: string) {
  const { pieces, contentType } = importUploadPieces(deviceId, machineName, files, boundary);
  return { body: joinPieces(pieces), contentType };
}

describe("import upload body", () => {
  it("sends deviceId, message, kind, then one file part per file in list order", async () => {
    const files = [
      { path: "main.st", bytes: new TextEncoder().encode("PROGRAM main\r\nEND_PROGRAM\n") },
      { path: "hmi/screens/one.xml", bytes: bytes(0, 255, 13, 10, 45, 45) },
      { path: "robot.bin", bytes: bytes(1, 2, 3), type: "image/png" },
    ];
    const { body, contentType } = buildImportUpload("dev-7", "  M01 Wéld  ", files);
    expect(contentType).toMatch(/^multipart\/form-data; boundary=\S+$/);

    const form = await parse(body, contentType);
    expect([...form.keys()]).toEqual(["deviceId", "message", "kind", "file", "file", "file"]);
    expect(form.get("deviceId")).toBe("dev-7");
    expect(form.get("message")).toBe("Desktop import —   M01 Wéld  ");
    expect(form.get("kind")).toBe("baseline");

    const parts = form.getAll("file") as File[];
    expect(parts.map((p) => p.name)).toEqual(["main.st", "hmi/screens/one.xml", "robot.bin"]);
    expect(parts.map((p) => p.type)).toEqual(["application/octet-stream", "application/octet-stream", "image/png"]);
    for (const [i, part] of parts.entries()) {
      expect([...new Uint8Array(await part.arrayBuffer())]).toEqual([...files[i].bytes]);
    }
  });

  it("keeps each file a piece of its own that names the file it was read from", () => {
    const files = [
      { path: "a.st", bytes: bytes(1, 2), source: "/home/u/P/a.st", sha256: "ab12" },
      { path: "b.png", bytes: bytes(3), type: "image/png" },
    ];
    const { pieces, contentType } = importUploadPieces("d", "m", files, "B");
    expect(pieces.filter((p) => typeof p !== "string")).toEqual([
      { bytes: files[0].bytes, file: "/home/u/P/a.st", sha256: "ab12" },
      { bytes: files[1].bytes, file: undefined, sha256: undefined },
    ]);
    expect(contentType).toBe("multipart/form-data; boundary=B");
  });

  it("escapes quotes and line breaks in file names so the header cannot be broken", async () => {
    const { body, contentType } = buildImportUpload("d", "m", [
      { path: 'a"b/c\nd\re.txt', bytes: bytes(65) },
    ]);
    const raw = new TextDecoder().decode(body);
    expect(raw).toContain('filename="a%22b/c%0Ad%0De.txt"\r\n');
    const form = await parse(body, contentType);
    // The platform's parser undoes the escapes: the service sees the original path.
    expect((form.get("file") as File).name).toBe('a"b/c\nd\re.txt');
  });

  it("chooses a fresh boundary per request, and ends the body with the closing delimiter", () => {
    const one = buildImportUpload("d", "m", []);
    const two = buildImportUpload("d", "m", []);
    expect(one.contentType).not.toBe(two.contentType);
    const boundary = one.contentType.split("boundary=")[1];
    expect(new TextDecoder().decode(one.body).endsWith(`--${boundary}--\r\n`)).toBe(true);
  });

  it("digests bytes as SHA-256 in lower-case hex", async () => {
    expect(await sha256Hex(new TextEncoder().encode("AAAA"))).toBe(createHash("sha256").update("AAAA").digest("hex"));
    expect(await sha256Hex(bytes())).toBe("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  });

  it.each([
    ["plain", "plain"],
    ['"', "%22"],
    ["\r\n", "%0D%0A"],
  ])("escapeFormName(%j) = %j", (input, expected) => {
    expect(escapeFormName(input)).toBe(expected);
  });
});

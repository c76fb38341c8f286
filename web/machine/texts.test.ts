import { changeRequestLabel } from "../service/records";
import { fileSizeText, placeholderProgram } from "./texts";

describe("file size text", () => {
  it.each([
    ["", "0 B"],
    ["a".repeat(1023), "1023 B"],
    ["a".repeat(1024), "1.0 KB"],
    ["a".repeat(1536), "1.5 KB"],
    ["é".repeat(600), "1.2 KB"],
    ["a".repeat(3 * 1024 * 1024), "3072.0 KB"],
  ])("%#: %s", (content, text) => {
    expect(fileSizeText(content)).toBe(text);
  });
});

describe("placeholder program", () => {
  it("has five LF-ended lines and version 0 without a head commit", () => {
    const text = placeholderProgram({ id: "x", name: "Main PLC", kind: "plc", headCommit: null });
    expect(text).toBe(
      "// Main PLC — version 0\n// Downloaded for offline editing\nPROGRAM Main\n  // PLC program placeholder\nEND_PROGRAM\n",
    );
    expect(placeholderProgram({ id: "x", name: "P", kind: "plc", headCommit: { id: "c", versionNo: 7 } })).toMatch(
      /^\/\/ P — version 7\n/,
    );
  });
});

describe("change request label", () => {
  it("uses the external id, or the first 8 characters of the id when it has none", () => {
    expect(changeRequestLabel({ id: "abcdef0123456789", externalId: "CR-12", title: "Fix", status: "open" })).toBe(
      "CR-12 — Fix",
    );
    expect(changeRequestLabel({ id: "abcdef0123456789", externalId: null, title: "Fix", status: "open" })).toBe(
      "abcdef01 — Fix",
    );
  });
});

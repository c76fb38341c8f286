// The commands the native module sends, and how it reads their answers, over a fake bridge.
import { appDataDir, chooseFolder, createDir, listDir, readFile, readTextFile, writeTextFile } from "./native";
import type { BridgeArgs, BridgeOptions } from "./nativeBridge";
import { openPath } from "./systemOpen";

type Sent = [string, BridgeArgs | undefined, BridgeOptions | undefined];

function installBridge(answer: (command: string) => unknown = () => null): Sent[] {
  const sent: Sent[] = [];
  window.nativeBridge = {
    invoke: (async (command: string, args?: BridgeArgs, options?: BridgeOptions) => {
      sent.push([command, args, options]);
      return answer(command);
    }) as never,
  };
  return sent;
}

afterEach(() => {
  delete window.nativeBridge;
});

const APP_DATA = { baseDir: 14 };

describe("commands", () => {
  it.each<[string, () => Promise<unknown>, Sent]>([
    ["the application-data folder", () => appDataDir(), ["plugin:path|resolve_directory", { directory: 14 }, undefined]],
    ["an absolute listing", () => listDir("/home/u/Project"), ["plugin:fs|read_dir", { path: "/home/u/Project" }, undefined]],
    ["a listing below application data", () => listDir("working/a", "appData"), ["plugin:fs|read_dir", { path: "working/a", options: APP_DATA }, undefined]],
    ["an absolute file read", () => readFile("/home/u/a.st"), ["plugin:fs|read_file", { path: "/home/u/a.st" }, undefined]],
    ["a text read below application data", () => readTextFile("working/a/p.st", "appData"), ["plugin:fs|read_text_file", { path: "working/a/p.st", options: APP_DATA }, undefined]],
    ["a folder with its parents", () => createDir("working/a", "appData"), ["plugin:fs|mkdir", { path: "working/a", options: { ...APP_DATA, recursive: true } }, undefined]],
    [
      "a text written as UTF-8 bytes, its path and options in headers",
      () => writeTextFile("working/a b/p.st", "— x\n", "appData"),
      ["plugin:fs|write_text_file", new TextEncoder().encode("— x\n"), { headers: { path: "working%2Fa%20b%2Fp.st", options: '{"baseDir":14}' } }],
    ],
    ["the folder chooser", () => chooseFolder("Select Project Folder"), ["plugin:dialog|open", { options: { directory: true, title: "Select Project Folder" } }, undefined]],
    ["the system open action", () => openPath("/data/working/a"), ["plugin:shell|open", { path: "/data/working/a" }, undefined]],
  ])("%s", async (_case, call, expected) => {
    // File reads need bytes for an answer.
    const sent = installBridge((command) => (command.endsWith("file") ? [] : null));
    await call();
    expect(sent).toEqual([expected]);
  });

  it("fail with the shell's bare text outside the shell", async () => {
    for (const call of [() => appDataDir(), () => listDir("/"), () => readFile("/a"), () => chooseFolder("t"), () => openPath("/a")]) {
      await expect(call()).rejects.toBe("nativeBridge is not available");
    }
  });
});

describe("answers", () => {
  it.each<[string, unknown]>([
    ["a buffer", Uint8Array.from([0, 255, 10]).buffer],
    ["a byte view", Uint8Array.from([9, 0, 255, 10, 9]).subarray(1, 4)],
    ["a list of numbers", [0, 255, 10]],
  ])("a file read takes the bytes of %s", async (_case, answer) => {
    installBridge(() => answer);
    expect([...(await readFile("/a"))]).toEqual([0, 255, 10]);
  });

  it.each([null, "text", { data: [1] }])("a file read refuses the answer %j", async (answer) => {
    installBridge(() => answer);
    await expect(readFile("/a")).rejects.toThrow("unexpected answer to a file read");
  });

  it.each([
    ["invalid UTF-8 becomes U+FFFD", [0x61, 0xff, 0x62, 0xc3], "a\uFFFDb\uFFFD"],
    ["a leading byte-order mark is dropped", [0xef, 0xbb, 0xbf, 0x68, 0xc3, 0xa9], "hé"],
  ])("a text read decodes: %s", async (_case, bytes, text) => {
    installBridge(() => Uint8Array.from(bytes).buffer);
    await expect(readTextFile("p.st", "appData")).resolves.toBe(text);
  });

  it.each([
    ["/home/u/Project", "/home/u/Project"],
    [null, null],
    [["/a", "/b"], null],
    ["", null],
  ])("the chooser's answer %j gives %j", async (answer, expected) => {
    installBridge(() => answer);
    await expect(chooseFolder("Select Project Folder")).resolves.toBe(expected);
  });
});

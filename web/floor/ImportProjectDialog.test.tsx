import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { getApiBaseUrl } from "../service/address";
import { joinPieces, serviceFetch, type ServiceRequestInit } from "../service/fetch";
import { getToken } from "../service/token";
import { chooseNativeFolder, walkFolder, type PickedFile } from "./folderWalk";
import { ImportProjectDialog, RESET_DELAY_MS, WEB_PICKER_HINT } from "./ImportProjectDialog";
import { api } from "../service/api";
import { createFakeService, FakeServiceProvider } from "../testing/fakeService";

vi.mock("../service/fetch", async (original) => ({
  ...(await original<typeof import("../service/fetch")>()),
  serviceFetch: vi.fn(),
}));
vi.mock("../service/token", () => ({ getToken: vi.fn() }));
vi.mock("../service/address", () => ({ getApiBaseUrl: vi.fn(), getApiBaseUrlSync: () => "http://localhost:3000" }));
vi.mock("./folderWalk", async (original) => ({
  ...(await original<typeof import("./folderWalk")>()),
  chooseNativeFolder: vi.fn(),
  walkFolder: vi.fn(),
}));

const enc = (s: string) => new TextEncoder().encode(s);
const TWO_FILES: PickedFile[] = [
  { path: "main.st", bytes: enc("PROGRAM") },
  { path: "hmi/screen.xml", bytes: enc("<s/>") },
];

const jsonResponse = (status: number, body: string) =>
  new Response(body, { status, headers: { "content-type": "application/json" } });

// The lists of the floor and the sidebar, which an import makes stale.
function FloorLists() {
  api.catalog.listPlants.useQuery();
  api.catalog.listMachines.useQuery();
  return null;
}

function setup({ target = () => ({ deviceId: "dev-1" }) }: { target?: (input: unknown) => unknown } = {}) {
  const service = createFakeService({
    "catalog.createImportTarget": target,
    "catalog.listPlants": () => [],
    "catalog.listMachines": () => [],
  });
  const onOpenChange = vi.fn();
  function Harness() {
    const [open, setOpen] = useState(true);
    return (
      <>
        <button onClick={() => setOpen(true)}>reopen</button>
        <ImportProjectDialog
          open={open}
          onOpenChange={(value) => {
            onOpenChange(value);
            setOpen(value);
          }}
        />
      </>
    );
  }
  render(
    <FakeServiceProvider service={service}>
      <FloorLists />
      <Harness />
    </FakeServiceProvider>,
  );
  return { service, onOpenChange };
}

const folderButton = () => screen.getByRole("button", { name: /^(Choose folder\.\.\.|.*— \d+ files)$/ }) as HTMLButtonElement;
const importButton = () => screen.getByRole("button", { name: /^Import( \d+ files)?$/ }) as HTMLButtonElement;
const nameField = () => screen.getByLabelText("Machine Name") as HTMLInputElement;

async function pickNative(path: string, files: PickedFile[] = TWO_FILES) {
  vi.mocked(chooseNativeFolder).mockResolvedValueOnce(path);
  vi.mocked(walkFolder).mockResolvedValueOnce(files);
  await userEvent.click(folderButton());
  await waitFor(() => expect(walkFolder).toHaveBeenCalledWith(path));
}

// The upload as sent, its body pieces joined.
function uploadRequest() {
  const [url, sent] = vi.mocked(serviceFetch).mock.calls.at(-1)!;
  const { pieces, ...init } = sent as ServiceRequestInit & { headers: Record<string, string> };
  return { url, init: { ...init, body: joinPieces(pieces ?? []) } };
}

beforeEach(() => {
  vi.mocked(chooseNativeFolder).mockReset();
  vi.mocked(walkFolder).mockReset();
  vi.mocked(serviceFetch).mockReset();
  vi.mocked(getToken).mockResolvedValue("tok-1");
  vi.mocked(getApiBaseUrl).mockResolvedValue("http://localhost:3000");
});

describe("choosing a folder", () => {
  it("names the machine after the first folder only, and enables Import for picked files and a non-blank name", async () => {
    setup();
    expect(folderButton().textContent).toBe("Choose folder...");
    expect(importButton().textContent).toMatch(/^Import$/);
    expect(importButton().disabled).toBe(true);
    expect(nameField().placeholder).toBe("e.g. M01-AirbagWelder");
    const kinds = screen.getByLabelText("Device Type") as HTMLSelectElement;
    expect([...kinds.options].map((o) => [o.textContent, o.value])).toEqual([
      ["PLC", "plc"],
      ["HMI", "hmi"],
      ["Robot", "robot"],
    ]);
    expect(kinds.value).toBe("plc");

    await pickNative("/home/u/Line3");
    await waitFor(() => expect(folderButton().textContent).toBe("Line3 — 2 files"));
    expect(nameField().value).toBe("Line3");
    expect(importButton().textContent).toBe("Import 2 files");
    expect(importButton().disabled).toBe(false);

    await pickNative("/home/u/Other", [TWO_FILES[0]]);
    await waitFor(() => expect(folderButton().textContent).toBe("Other — 1 files"));
    expect(nameField().value).toBe("Line3");

    fireEvent.change(nameField(), { target: { value: "   " } });
    expect(importButton().disabled).toBe(true);
  });

  it("keeps a typed name, and leaves an empty name empty for a path ending in a separator", async () => {
    setup();
    await pickNative("/home/u/Line3/");
    await waitFor(() => expect(folderButton().textContent).toBe(" — 2 files"));
    expect(nameField().value).toBe("");
    expect(importButton().disabled).toBe(true);

    await userEvent.type(nameField(), "Typed");
    await pickNative("/home/u/Line4");
    await waitFor(() => expect(folderButton().textContent).toBe("Line4 — 2 files"));
    expect(nameField().value).toBe("Typed");
  });

  it("falls back to the web view's folder picker when the chooser gives no folder or the walk fails", async () => {
    const click = vi.spyOn(HTMLInputElement.prototype, "click").mockImplementation(() => {});
    setup();
    const hint = () => screen.queryByTestId("web-picker-hint")?.textContent ?? null;
    expect(hint()).toBeNull();

    // The picker is tried at once, and as that click is no longer fresh in the window,
    // the dialog asks for one more, which opens the picker without the native chooser.
    for (const [chooser, clicks] of [
      [() => vi.mocked(chooseNativeFolder).mockResolvedValueOnce(null), 1],
      [() => vi.mocked(chooseNativeFolder).mockRejectedValueOnce("Command plugin:dialog|open not allowed by ACL"), 3],
    ] as const) {
      chooser();
      await userEvent.click(folderButton());
      await waitFor(() => expect(click).toHaveBeenCalledTimes(clicks));
      expect(hint()).toBe(WEB_PICKER_HINT);
      await userEvent.click(folderButton());
      expect(click).toHaveBeenCalledTimes(clicks + 1);
      expect(hint()).toBeNull();
    }
    expect(chooseNativeFolder).toHaveBeenCalledTimes(2);
    expect(walkFolder).not.toHaveBeenCalled();

    // A failed walk keeps the earlier files but takes the new folder's name.
    await pickNative("/home/u/Line3");
    await waitFor(() => expect(folderButton().textContent).toBe("Line3 — 2 files"));
    vi.mocked(chooseNativeFolder).mockResolvedValueOnce("/home/u/WithGit");
    vi.mocked(walkFolder).mockRejectedValueOnce("forbidden path: /home/u/WithGit/.git");
    await userEvent.click(folderButton());
    await waitFor(() => expect(click).toHaveBeenCalledTimes(5));
    expect(folderButton().textContent).toBe("WithGit — 2 files");
    expect(hint()).toBe(WEB_PICKER_HINT);

    // The web picker's files replace the list; its folder name drops out of the paths.
    const picker = screen.getByTestId("web-folder-picker") as HTMLInputElement;
    expect(picker.multiple).toBe(true);
    expect(picker.hasAttribute("webkitdirectory")).toBe(true);
    const file = (name: string, rel: string, type = "") => {
      const f = new File([name], name, { type });
      Object.defineProperty(f, "webkitRelativePath", { value: rel });
      return f;
    };
    fireEvent.change(picker, { target: { files: [file("a.st", "Web/a.st", "text/plain"), file("b.xml", "Web/sub/b.xml")] } });
    await waitFor(() => expect(folderButton().textContent).toBe("Web — 2 files"));
    expect(nameField().value).toBe("Line3");
    expect(hint()).toBeNull();
    click.mockRestore();

    vi.mocked(serviceFetch).mockResolvedValueOnce(jsonResponse(200, '{"fileCount":2}'));
    await userEvent.click(importButton());
    await screen.findByText("Import complete");
    const { init } = uploadRequest();
    const form = await new Response(init.body, { headers: { "content-type": init.headers["Content-Type"] } }).formData();
    const parts = form.getAll("file") as File[];
    expect(parts.map((p) => [p.name, p.type])).toEqual([
      ["a.st", "text/plain"],
      ["sub/b.xml", "application/octet-stream"],
    ]);
  });
});

describe("importing", () => {
  it("creates the target, uploads the files with the bearer header, shows the outcome and marks the lists stale", async () => {
    let answer!: (r: Response) => void;
    vi.mocked(serviceFetch).mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const { service } = setup();
    await pickNative("/home/u/Line3");
    fireEvent.change(nameField(), { target: { value: " M01 " } });
    fireEvent.change(screen.getByLabelText("Device Type"), { target: { value: "robot" } });
    await userEvent.click(importButton());

    await screen.findByText("Uploading 2 files...");
    expect(service.calls.filter((c) => c.path === "catalog.createImportTarget")).toEqual([
      { path: "catalog.createImportTarget", input: { machineName: " M01 ", deviceKind: "robot" } },
    ]);
    const { url, init } = uploadRequest();
    expect(url).toBe("http://localhost:3000/api/agent/sync");
    expect(init.method).toBe("POST");
    expect(init.headers.Authorization).toBe("Bearer tok-1");
    const form = await new Response(init.body, { headers: { "content-type": init.headers["Content-Type"] } }).formData();
    expect(form.get("deviceId")).toBe("dev-1");
    expect(form.get("message")).toBe("Desktop import —  M01 ");
    expect((form.getAll("file") as File[]).map((f) => f.name)).toEqual(["main.st", "hmi/screen.xml"]);

    answer(jsonResponse(200, '{"fileCount":2,"versionNo":1}'));
    await screen.findByText("Import complete");
    screen.getByText("2 files imported — version 1");
    // The pressed Import button is gone: Enter goes on with "Done".
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Done" }));
    expect(service.invalidations.map((i) => i.path).sort()).toEqual(["catalog.listMachines", "catalog.listPlants"]);
  });

  it("sends no Authorization header without a token, and shows the count alone without a version", async () => {
    vi.mocked(getToken).mockResolvedValue(null);
    vi.mocked(serviceFetch).mockResolvedValueOnce(jsonResponse(200, '{"fileCount":2,"versionNo":null}'));
    setup();
    await pickNative("/home/u/Line3");
    await userEvent.click(importButton());
    await screen.findByText("Import complete");
    screen.getByText("2 files imported");
    expect(uploadRequest().init.headers).not.toHaveProperty("Authorization");
  });

  it.each<[string, () => unknown, string]>([
    ["an error body", () => jsonResponse(409, '{"error":"Device is locked"}'), "Device is locked"],
    ["an HTML error page", () => new Response("<html>Bad gateway</html>", { status: 502 }), "Upload failed (502)"],
    ["an error body with a null error", () => jsonResponse(500, '{"error":null}'), "Upload failed (500)"],
    ["a shell refusal (bare text)", () => Promise.reject("url not allowed on the configured scope: x"), "Cannot reach server at http://localhost:3000"],
    ["a body file the shell could not read", () => Promise.reject("failed to read file at path: /home/u/Line3/main.st"), "Import failed"],
    ["a success that is not JSON", () => new Response("ok", { status: 200 }), "JSON"],
  ])("shows %s as the error, and Try again keeps the form", async (_case, respond, message) => {
    vi.mocked(serviceFetch).mockImplementationOnce(async () => (await respond()) as Response);
    const { service } = setup();
    await pickNative("/home/u/Line3");
    fireEvent.change(screen.getByLabelText("Device Type"), { target: { value: "hmi" } });
    await userEvent.click(importButton());
    const error = await screen.findByText((_t, el) => el?.tagName === "P" && el.className.includes("text-red-400"));
    expect(error.textContent).toContain(message);
    expect(service.invalidations).toEqual([]);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Try again" }));

    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(folderButton().textContent).toBe("Line3 — 2 files");
    expect(nameField().value).toBe("Line3");
    expect((screen.getByLabelText("Device Type") as HTMLSelectElement).value).toBe("hmi");
    expect(importButton().disabled).toBe(false);
  });

  it.each<[string, () => unknown, string]>([
    [
      "the service refuses",
      () => {
        throw new Error("A machine with this name exists");
      },
      "A machine with this name exists",
    ],
    [
      "the service cannot be reached",
      () => Promise.reject("Failed to connect to localhost port 3000 after 0 ms: Couldn't connect to server"),
      "Cannot reach server at http://localhost:3000",
    ],
  ])("stops before the upload when the import target cannot be created: %s", async (_case, target, text) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    setup({ target });
    await pickNative("/home/u/Line3");
    await userEvent.click(importButton());
    await screen.findByText(text);
    expect(serviceFetch).not.toHaveBeenCalled();
  });
});

describe("closing", () => {
  const wait = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));

  it("wipes the state 200 ms after a close, even when opened again meanwhile", async () => {
    const { onOpenChange } = setup();
    await pickNative("/home/u/Line3");
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(screen.queryByRole("dialog")).toBeNull();

    // Reopened at once (a synchronous click): a slow simulated click could outlast the delay.
    fireEvent.click(screen.getByRole("button", { name: "reopen" }));
    expect(nameField().value).toBe("Line3");
    await wait(RESET_DELAY_MS + 50);
    expect(nameField().value).toBe("");
    expect(folderButton().textContent).toBe("Choose folder...");
  });

  // A project folder can be hundreds of megabytes: once it is of no more use,
  // nothing may hold on to its bytes, React's copy of an earlier render included.
  it.each([
    ["after an import closed with Done", true],
    ["after a close without an import", false],
  ])("lets go of the picked files' bytes %s", async (_case, imported) => {
    setFlagsFromString("--expose-gc");
    const gc = runInNewContext("gc") as () => void;
    vi.mocked(serviceFetch).mockResolvedValueOnce(jsonResponse(200, '{"fileCount":1,"versionNo":1}'));
    setup();
    const held = await (async () => {
      const files = [{ path: "big.bin", bytes: new Uint8Array(1 << 20) }];
      await pickNative("/home/u/Big", files);
      return new WeakRef(files[0].bytes);
    })();
    await waitFor(() => expect(folderButton().textContent).toBe("Big — 1 files"));
    if (imported) {
      await userEvent.click(importButton());
      await userEvent.click(await screen.findByRole("button", { name: "Done" }));
    } else {
      await userEvent.click(screen.getByRole("button", { name: "Close" }));
    }
    await wait(RESET_DELAY_MS + 50);
    // The mocks keep what they were given and what they gave.
    vi.mocked(walkFolder).mockClear();
    vi.mocked(serviceFetch).mockClear();
    await new Promise((r) => setTimeout(r, 0));
    gc();
    expect(held.deref()).toBeUndefined();
  });

  describe("gives the picked files' memory back", () => {
    // The web view gives a buffer's memory back when it is transferred away at
    // length 0, which Node may not offer: a stand-in notes the buffers instead.
    const original = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, "transfer");
    let discarded: ArrayBufferLike[];
    beforeEach(() => {
      discarded = [];
      Object.defineProperty(ArrayBuffer.prototype, "transfer", {
        configurable: true,
        value(this: ArrayBuffer) {
          discarded.push(this);
          return new ArrayBuffer(0);
        },
      });
    });
    afterEach(() => {
      if (original) Object.defineProperty(ArrayBuffer.prototype, "transfer", original);
      else delete (ArrayBuffer.prototype as { transfer?: unknown }).transfer;
    });
    const pick = async (name: string) => {
      const files = [{ path: `${name}.st`, bytes: Uint8Array.from(enc(name)) }];
      await pickNative(`/home/u/${name}`, files);
      await waitFor(() => expect(folderButton().textContent).toBe(`${name} — 1 files`));
      return files[0].bytes.buffer;
    };

    it("once the upload has succeeded, and of an earlier pick when another replaces it", async () => {
      vi.mocked(serviceFetch).mockResolvedValueOnce(jsonResponse(200, '{"fileCount":1}'));
      setup();
      const first = await pick("First");
      const second = await pick("Second");
      expect(discarded).toEqual([first]);
      await userEvent.click(importButton());
      await screen.findByText("Import complete");
      expect(discarded).toEqual([first, second]);
    });

    it("only after a failed upload's dialog was reset, and after an upload that ran past the reset", async () => {
      let answer!: (r: Response) => void;
      vi.mocked(serviceFetch)
        .mockResolvedValueOnce(jsonResponse(409, '{"error":"Device is locked"}'))
        .mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
      setup();
      const failed = await pick("Failed");
      await userEvent.click(importButton());
      await userEvent.click(await screen.findByRole("button", { name: "Try again" }));
      expect(discarded).toEqual([]);
      await userEvent.click(importButton());
      await screen.findByText("Uploading 1 files...");
      await userEvent.click(screen.getByRole("button", { name: "Close" }));
      await wait(RESET_DELAY_MS + 50);
      expect(discarded).toEqual([]);
      answer(jsonResponse(200, '{"fileCount":1}'));
      await waitFor(() => expect(discarded).toEqual([failed]));
    });
  });

  it("lets an import go on after a backdrop close and shows its outcome at the next opening", async () => {
    let answer!: (r: Response) => void;
    vi.mocked(serviceFetch).mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const { service } = setup();
    await pickNative("/home/u/Line3");
    await userEvent.click(importButton());
    await screen.findByText("Uploading 2 files...");
    fireEvent.click(screen.getByTestId("import-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();

    await wait(RESET_DELAY_MS + 50);
    answer(jsonResponse(200, '{"fileCount":2,"versionNo":4}'));
    await waitFor(() => expect(service.invalidations).toHaveLength(2));
    await userEvent.click(screen.getByRole("button", { name: "reopen" }));
    screen.getByText("Import complete");
    screen.getByText("2 files imported — version 4");
  });
});

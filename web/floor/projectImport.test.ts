import { joinPieces, type ServiceRequestInit } from "../service/fetch";
import { importFailureText, importProject, type CreateImportTarget } from "./projectImport";

const fetchMock = vi.fn<(url: string, init?: ServiceRequestInit) => Promise<Response>>();
let token: string | null = "tok-1";

vi.mock("../service/address", () => ({ getApiBaseUrl: async () => "http://localhost:3000", getApiBaseUrlSync: () => "http://localhost:3000" }));
vi.mock("../service/fetch", async (original) => ({
  ...(await original<typeof import("../service/fetch")>()),
  serviceFetch: (url: string, init?: ServiceRequestInit) => fetchMock(url, init),
}));
vi.mock("../service/token", () => ({ getToken: async () => token }));

const enc = (s: string) => new TextEncoder().encode(s);
const FILES = [
  { path: "main.st", bytes: enc("PROGRAM") },
  { path: "hmi/screen.xml", bytes: enc("<s/>"), type: "text/xml" },
];
const json = (status: number, body: string) => new Response(body, { status, headers: { "content-type": "application/json" } });

// Runs one import against `answer` and gives its outcome or the text the dialog would show.
async function run(answer: () => Promise<Response>, createTarget: CreateImportTarget = async () => ({ deviceId: "dev-1" })) {
  fetchMock.mockImplementationOnce(answer);
  try {
    return { result: await importProject({ machineName: " M01 ", deviceKind: "robot", files: FILES }, createTarget) };
  } catch (failure) {
    return { text: importFailureText(failure) };
  }
}

beforeEach(() => {
  fetchMock.mockReset();
  token = "tok-1";
});

describe("importProject", () => {
  it("asks for a target with the name as typed, then posts every file to it in one multipart request", async () => {
    const createTarget = vi.fn<CreateImportTarget>(async () => ({ deviceId: "dev-9" }));
    const outcome = await run(async () => json(200, '{"fileCount":2,"versionNo":3,"extra":true}'), createTarget);
    expect(outcome).toEqual({ result: { fileCount: 2, versionNo: 3 } });
    expect(createTarget).toHaveBeenCalledWith({ machineName: " M01 ", deviceKind: "robot" });

    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("http://localhost:3000/api/agent/sync");
    expect(init?.method).toBe("POST");
    const headers = init?.headers as Record<string, string>;
    expect(headers.Authorization).toBe("Bearer tok-1");
    const form = await new Response(joinPieces(init?.pieces ?? []), { headers: { "content-type": headers["Content-Type"] } }).formData();
    expect([...form.keys()]).toEqual(["deviceId", "message", "kind", "file", "file"]);
    expect([form.get("deviceId"), form.get("message"), form.get("kind")]).toEqual(["dev-9", "Desktop import —  M01 ", "baseline"]);
    expect((form.getAll("file") as File[]).map((f) => [f.name, f.type])).toEqual([
      ["main.st", "application/octet-stream"],
      ["hmi/screen.xml", "text/xml"],
    ]);
  });

  it("sends no Authorization header without a stored token", async () => {
    token = null;
    await run(async () => json(200, '{"fileCount":2}'));
    expect(fetchMock.mock.calls[0][1]?.headers).not.toHaveProperty("Authorization");
  });

  it.each<[string, () => Promise<Response>, string]>([
    ["an error body", async () => json(409, '{"error":"Device is locked"}'), "Device is locked"],
    ["an empty error text", async () => json(400, '{"error":""}'), ""],
    ["an error page", async () => new Response("<html>Bad gateway</html>", { status: 502 }), "Upload failed (502)"],
    ["a null error", async () => json(500, '{"error":null}'), "Upload failed (500)"],
    ["a refused file of the body", () => Promise.reject("failed to read file at path: /p/main.st"), "Import failed"],
    ["no answer at all", () => Promise.reject("Couldn't connect to server"), "Cannot reach server at http://localhost:3000"],
  ])("fails with the text to show for %s", async (_case, answer, text) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await run(answer)).toEqual({ text });
  });

  it("fails with the decoder's message for a success that is not JSON", async () => {
    const outcome = await run(async () => new Response("ok", { status: 200 }));
    expect(outcome.text).toMatch(/JSON/);
  });

  it("uploads nothing when the target cannot be created", async () => {
    const outcome = await run(
      async () => json(200, "{}"),
      async () => {
        throw new Error("A machine with this name exists");
      },
    );
    expect(outcome).toEqual({ text: "A machine with this name exists" });
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

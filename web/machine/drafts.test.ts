import { clearDraft, loadDraft, saveDraft } from "./drafts";

// The shell's store service for one file, kept in memory; every command is logged.
const entries = new Map<string, unknown>();
const log: string[] = [];
const saved: Record<string, unknown>[] = [];
let loads = 0;

beforeAll(() => {
  window.nativeBridge = {
    invoke: (async (command: string, args: { path?: string; key?: string; value?: unknown }) => {
      log.push(command);
      switch (command) {
        case "plugin:store|load":
          if (args.path !== "drafts.json") throw "wrong file";
          loads += 1;
          return 7;
        case "plugin:store|get":
          return [entries.get(args.key!) ?? null, entries.has(args.key!)];
        case "plugin:store|set":
          entries.set(args.key!, args.value);
          return null;
        case "plugin:store|delete":
          return entries.delete(args.key!);
        case "plugin:store|save":
          saved.push(Object.fromEntries(entries));
          return null;
        default:
          throw `Command ${command} not found`;
      }
    }) as never,
  };
});
afterAll(() => {
  delete window.nativeBridge;
});
beforeEach(() => {
  entries.clear();
  log.length = 0;
  saved.length = 0;
});

describe("check-in drafts", () => {
  it("stores a draft with blanks kept and loads it back; an unknown id gives null", async () => {
    await saveDraft("c1", { message: "   ", crId: "", reviewerId: "" });
    expect(await loadDraft("c1")).toEqual({ message: "   ", crId: "", reviewerId: "" });
    expect(saved.at(-1)).toEqual({ c1: { message: "   ", crId: "", reviewerId: "" } });
    expect(await loadDraft("nobody")).toBeNull();
  });

  it("deletes the entry when all three fields are empty, and still saves the file", async () => {
    await saveDraft("c1", { message: "", crId: "cr", reviewerId: "" });
    await saveDraft("c1", { message: "", crId: "", reviewerId: "" });
    expect(entries.has("c1")).toBe(false);
    expect(log.slice(-2)).toEqual(["plugin:store|delete", "plugin:store|save"]);
  });

  it("clears an entry that does not exist and saves the file", async () => {
    await clearDraft("never");
    expect(log).toEqual(["plugin:store|delete", "plugin:store|save"]);
  });

  it("loads the store file once for the whole document", async () => {
    await Promise.all([loadDraft("x"), saveDraft("y", { message: "m", crId: "", reviewerId: "" })]);
    expect(loads).toBe(1);
  });
});

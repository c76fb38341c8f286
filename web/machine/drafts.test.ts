import { clearDraft, loadDraft, saveDraft } from "./drafts";

// The store file kept in memory; every operation is logged.
const { entries, log, saved, opened } = vi.hoisted(() => ({
  entries: new Map<string, unknown>(),
  log: [] as string[],
  saved: [] as Record<string, unknown>[],
  // The files a store was made for; the module makes its store when it loads.
  opened: [] as string[],
}));

vi.mock("../service/store", () => ({
  PersistentStore: class {
    constructor(path: string) {
      opened.push(path);
    }
    async get(key: string) {
      log.push("get");
      return entries.get(key);
    }
    async set(key: string, value: unknown) {
      log.push("set");
      entries.set(key, value);
    }
    async delete(key: string) {
      log.push("delete");
      return entries.delete(key);
    }
    async save() {
      log.push("save");
      saved.push(Object.fromEntries(entries));
    }
  },
}));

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
    expect(log.slice(-2)).toEqual(["delete", "save"]);
  });

  it("clears an entry that does not exist and saves the file", async () => {
    await clearDraft("never");
    expect(log).toEqual(["delete", "save"]);
  });

  it("keeps every draft in the one store file \"drafts.json\"", async () => {
    await Promise.all([loadDraft("x"), saveDraft("y", { message: "m", crId: "", reviewerId: "" }), clearDraft("z")]);
    expect(opened).toEqual(["drafts.json"]);
  });
});

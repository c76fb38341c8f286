import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { NEXT_SLICE } from "../ui/progressive";
import { FIRST_ROWS } from "./CheckinFiles";
import { createFakeService, FakeServiceProvider, type FakeService } from "../testing/fakeService";
import { CheckinDialog } from "./CheckinDialog";
import { clearDraft, loadDraft, saveDraft } from "./drafts";
import { readWorkingFiles } from "./workingDir";
import type { CheckinDraft } from "./drafts";
import type { WorkingFile } from "../service/records";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));
vi.mock("./workingDir", () => ({ readWorkingFiles: vi.fn() }));
vi.mock("./drafts", () => ({ loadDraft: vi.fn(), saveDraft: vi.fn(), clearDraft: vi.fn() }));

const COMP = "0f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4";
const CRS = [
  { id: "cr-1", externalId: "CR-101", title: "Speed up line", status: "open" },
  { id: "abcdef0123456789", externalId: null, title: "No tracker", status: "open" },
];
const REVIEWERS = [{ id: "u2", displayName: "Bo", email: "bo@example.test" }];

interface Setup {
  files?: WorkingFile[] | Error;
  draft?: CheckinDraft | null | Promise<CheckinDraft | null>;
  crs?: unknown[];
  checkin?: (input: unknown) => unknown;
}

function setup({ files = [], draft = null, crs = CRS, checkin = () => ({ versionNo: 8 }) }: Setup = {}) {
  vi.mocked(readWorkingFiles).mockImplementation(async () => {
    if (files instanceof Error) throw files;
    return files;
  });
  vi.mocked(loadDraft).mockReturnValue(Promise.resolve(draft));
  vi.mocked(saveDraft).mockResolvedValue();
  vi.mocked(clearDraft).mockResolvedValue();
  const service = createFakeService({
    "cr.listByMachine": () => crs,
    "catalog.listReviewers": () => REVIEWERS,
    "component.checkin": checkin,
  });
  const onClose = vi.fn();
  const onSuccess = vi.fn();
  const view = render(
    <FakeServiceProvider service={service}>
      <CheckinDialog
        componentId={COMP}
        componentName="Main PLC"
        machineId="m1"
        currentUserId="u1"
        onClose={onClose}
        onSuccess={onSuccess}
      />
    </FakeServiceProvider>,
  );
  return { service, onClose, onSuccess, view };
}

const submitButton = () => screen.getByRole("button", { name: /Submit Check-in|Submitting/ });
const lastCheckin = (service: FakeService) => service.calls.filter((c) => c.path === "component.checkin").at(-1)?.input;

beforeEach(() => vi.clearAllMocks());

async function chooseCr(id: string) {
  await screen.findByRole("option", { name: "CR-101 — Speed up line" });
  await userEvent.selectOptions(screen.getByLabelText(/Change Request/), id);
}

describe("CheckinDialog", () => {
  it("restores the draft, lists the files with sizes and submits the trimmed message", async () => {
    const files = [
      { path: "program.st", content: "a".repeat(1536) },
      { path: "src/io.st", content: "x" },
    ];
    const { service, onSuccess } = setup({
      files,
      draft: { message: "  Tuned\n", crId: "cr-1", reviewerId: "u2" },
    });
    expect(await screen.findByText("1.5 KB")).toBeTruthy();
    expect(screen.getByText("src/io.st")).toBeTruthy();
    expect(screen.getByText("1 B")).toBeTruthy();
    await waitFor(() => expect((screen.getByLabelText("Commit Message") as HTMLTextAreaElement).value).toBe("  Tuned\n"));
    expect(await screen.findByRole("option", { name: "abcdef01 — No tracker" })).toBeTruthy();
    expect(screen.getByRole("option", { name: "Bo (bo@example.test)" })).toBeTruthy();
    expect(screen.getByText("This commit will require peer review")).toBeTruthy();

    await userEvent.click(submitButton());
    await waitFor(() => expect(onSuccess).toHaveBeenCalled());
    expect(lastCheckin(service)).toStrictEqual({
      componentId: COMP,
      message: "Tuned",
      crId: "cr-1",
      reviewerId: "u2",
      files,
    });
    expect(toast.success).toHaveBeenCalledWith("Check-in complete", {
      description: "Version 8 committed (2 files uploaded)",
    });
    expect(clearDraft).toHaveBeenCalledWith(COMP);
  });

  it("lists a large working directory a slice at a time, in its order, and sends every file", async () => {
    const count = FIRST_ROWS + NEXT_SLICE + 20;
    const files = Array.from({ length: count }, (_, i) => ({ path: `src/unit_${i}.st`, content: "x".repeat(i) }));
    const { service } = setup({ files, draft: { message: "m", crId: "cr-1", reviewerId: "" } });
    const listed = () => [...document.querySelectorAll('ul[aria-label="Files to upload"] li')].map((li) => li.textContent);
    await screen.findByText("src/unit_0.st");
    expect(listed().length).toBeLessThan(files.length);
    expect(listed()).toEqual(files.slice(0, FIRST_ROWS).map((f) => `${f.path}${f.content.length} B`));
    await waitFor(() => expect(listed()).toHaveLength(files.length), { timeout: 5000 });
    expect(listed()).toEqual(files.map((f) => `${f.path}${f.content.length} B`));

    await waitFor(() => expect((submitButton() as HTMLButtonElement).disabled).toBe(false));
    await userEvent.click(submitButton());
    await waitFor(() => expect(lastCheckin(service)).toMatchObject({ files }));
  });

  it("sends absent reviewer and files as present members holding undefined", async () => {
    const { service } = setup({ files: [] });
    expect(await screen.findByText("No files found in working directory")).toBeTruthy();
    await chooseCr("cr-1");
    await userEvent.type(screen.getByLabelText("Commit Message"), "Fix");
    await userEvent.click(submitButton());
    await waitFor(() => expect(toast.success).toHaveBeenCalled());
    const input = lastCheckin(service) as Record<string, unknown>;
    expect(input).toStrictEqual({ componentId: COMP, message: "Fix", crId: "cr-1", reviewerId: undefined, files: undefined });
    expect(Object.keys(input)).toEqual(["componentId", "message", "crId", "reviewerId", "files"]);
    expect(toast.success).toHaveBeenCalledWith("Check-in complete", {
      description: "Version 8 committed (0 files uploaded)",
    });
  });

  it("shows an unreadable working directory inline and still submits without files", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { service } = setup({ files: new Error("ENOENT"), draft: { message: "m", crId: "cr-1", reviewerId: "" } });
    expect(await screen.findByText("Could not read working directory")).toBeTruthy();
    expect(error).toHaveBeenCalledWith("Failed to read working files", expect.anything());
    await waitFor(() => expect((submitButton() as HTMLButtonElement).disabled).toBe(false));
    await userEvent.click(submitButton());
    await waitFor(() => expect(lastCheckin(service)).toMatchObject({ files: undefined }));
  });

  it("warns when the machine has no open change request and keeps submit disabled", async () => {
    setup({ crs: [] });
    expect(
      await screen.findByText("No open change requests for this machine. Create a CR before checking in."),
    ).toBeTruthy();
    await userEvent.type(screen.getByLabelText("Commit Message"), "Something");
    expect((submitButton() as HTMLButtonElement).disabled).toBe(true);
  });

  it("keeps submit disabled for a blank message but saves it in the draft", async () => {
    setup();
    await chooseCr("cr-1");
    await userEvent.type(screen.getByLabelText("Commit Message"), "   ");
    expect((submitButton() as HTMLButtonElement).disabled).toBe(true);
    await waitFor(() =>
      expect(saveDraft).toHaveBeenLastCalledWith(COMP, { message: "   ", crId: "cr-1", reviewerId: "" }),
    );
  });

  it("shows a refused check-in as a toast and inline, and keeps the dialog", async () => {
    const { onSuccess } = setup({
      draft: { message: "m", crId: "cr-1", reviewerId: "" },
      checkin: () => Promise.reject(new Error("Component is locked by another user")),
    });
    await waitFor(() => expect((submitButton() as HTMLButtonElement).disabled).toBe(false));
    await userEvent.click(submitButton());
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Component is locked by another user");
    expect(toast.error).toHaveBeenCalledWith("Check-in failed", { description: "Component is locked by another user" });
    expect(onSuccess).not.toHaveBeenCalled();
    expect(clearDraft).not.toHaveBeenCalled();
  });

  it("finishes a check-in whose dialog was closed while it ran", async () => {
    let answer!: (r: unknown) => void;
    const { onSuccess, view } = setup({
      draft: { message: "m", crId: "cr-1", reviewerId: "" },
      checkin: () => new Promise((resolve) => (answer = resolve)),
    });
    await waitFor(() => expect((submitButton() as HTMLButtonElement).disabled).toBe(false));
    await userEvent.click(submitButton());
    await waitFor(() => expect(answer).toBeTypeOf("function"));
    view.unmount();
    await act(async () => answer({ versionNo: 9 }));
    await waitFor(() => expect(onSuccess).toHaveBeenCalledTimes(1));
    expect(clearDraft).toHaveBeenCalledWith(COMP);
    expect(toast.success).toHaveBeenCalledWith("Check-in complete", { description: "Version 9 committed (0 files uploaded)" });
  });

  it("restores a hand-damaged draft entry as an empty form instead of failing", async () => {
    setup({ draft: { message: 5, crId: null, reviewerId: "u2" } as unknown as CheckinDraft });
    await waitFor(() => expect(screen.getByText("This commit will require peer review")).toBeTruthy());
    expect((screen.getByLabelText("Commit Message") as HTMLTextAreaElement).value).toBe("");
    expect((submitButton() as HTMLButtonElement).disabled).toBe(true);
  });

  it("takes the focus when it opens, so Escape closes it at once", async () => {
    const { onClose } = setup();
    await screen.findByText("No files found in working directory");
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
    await userEvent.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("CheckinDialog autosave", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => vi.useRealTimers());

  it("saves 500 ms after the last change, never before the draft lookup, and not after closing", async () => {
    const advance = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
    let finishLookup!: (d: CheckinDraft | null) => void;
    const { view } = setup({ draft: new Promise((resolve) => (finishLookup = resolve)) });
    const field = screen.getByLabelText("Commit Message") as HTMLTextAreaElement;
    const type = (text: string) => act(async () => void fireEvent.change(field, { target: { value: field.value + text } }));

    await type("ab");
    await advance(2000);
    expect(saveDraft).not.toHaveBeenCalled();

    await act(async () => finishLookup(null));
    await advance(499);
    expect(saveDraft).not.toHaveBeenCalled();
    await advance(1);
    expect(saveDraft).toHaveBeenCalledTimes(1);
    expect(saveDraft).toHaveBeenLastCalledWith(COMP, { message: "ab", crId: "", reviewerId: "" });

    await type("c");
    await advance(300);
    await type("d");
    await advance(499);
    expect(saveDraft).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(saveDraft).toHaveBeenCalledTimes(2);
    expect(saveDraft).toHaveBeenLastCalledWith(COMP, { message: "abcd", crId: "", reviewerId: "" });

    await type("e");
    await advance(200);
    view.unmount();
    await advance(1000);
    expect(saveDraft).toHaveBeenCalledTimes(2);
  });
});

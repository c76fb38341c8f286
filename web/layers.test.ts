// @vitest-environment node
// The lint step keeps the web document's layers pointing one way: these are the
// project's own ESLint settings run over an import put in a given folder.
import { ESLint } from "eslint";
import { fileURLToPath } from "node:url";

const eslint = new ESLint({ cwd: fileURLToPath(new URL("..", import.meta.url)) });

async function importErrors(file: string, from: string): Promise<string[]> {
  const [result] = await eslint.lintText(`import { x } from "${from}";\nexport const y = x;\n`, { filePath: file });
  return result.messages.filter((m) => m.ruleId === "no-restricted-imports").map((m) => m.message);
}

describe("import direction", () => {
  it.each([
    ["web/floor/Page.tsx", "../frame/Sidebar"],
    ["web/machine/Page.tsx", "../commits/CommitPage"],
    ["web/commits/Page.tsx", "../machine/texts"],
    ["web/session/LoginPage.tsx", "../floor/plants"],
    ["web/ui/Dialog.tsx", "../service/api"],
    ["web/ui/Dialog.tsx", "../frame/theme"],
    ["web/service/api.tsx", "../ui/icons"],
    ["web/service/procedures.ts", "../machine/drafts"],
  ])("refuses %s importing %s", async (file, from) => {
    const errors = await importErrors(file, from);
    expect(errors).toHaveLength(1);
    expect(errors[0]).toContain("never the other way");
  }, 60_000);

  it.each([
    ["web/frame/App.tsx", "../commits/CommitPage"],
    ["web/frame/Sidebar.tsx", "../session/AuthProvider"],
    ["web/machine/Page.tsx", "../session/AuthProvider"],
    ["web/machine/Page.tsx", "../ui/Dialog"],
    ["web/commits/Page.tsx", "../service/records"],
    ["web/session/LoginPage.tsx", "../ui/Logo"],
    ["web/ui/Dialog.tsx", "./icons"],
    ["web/service/address.ts", "../settings"],
  ])("lets %s import %s", async (file, from) => {
    expect(await importErrors(file, from)).toEqual([]);
  }, 60_000);
});

describe("component timers", () => {
  async function timerErrors(file: string, code: string): Promise<string[]> {
    const [result] = await eslint.lintText(code, { filePath: file });
    return result.messages.filter((m) => /^no-restricted-(globals|properties)$/.test(m.ruleId ?? "")).map((m) => m.message);
  }

  it.each([
    ["web/machine/Banner.tsx", 1, "export const f = (g: () => void) => setTimeout(g, 5000);\n"],
    ["web/floor/useThing.ts", 1, "export const f = (g: () => void) => window.setInterval(g, 5000);\n"],
    ["web/service/batchLink.ts", 0, "export const f = (g: () => void) => setTimeout(g, 5000);\n"],
    ["web/machine/Banner.test.tsx", 0, "export const f = (g: () => void) => setTimeout(g, 5000);\n"],
  ])("%s: %i timer errors", async (file, count, code) => {
    expect(await timerErrors(file, code)).toHaveLength(count);
  }, 60_000);
});

import { act, render, screen, waitFor } from "@testing-library/react";
import { toast } from "sonner";
import { App } from "./App";

// Signed out: the document root shows the sign-in screen without any request.
vi.mock("../service/token", () => ({ getToken: async () => null }));
vi.mock("../service/address", () => ({
  getApiBaseUrl: async () => "http://localhost:3000",
  setApiBaseUrl: async () => {},
}));

describe("toast area", () => {
  beforeEach(() => {
    window.history.replaceState(null, "", "/dashboard");
    document.documentElement.classList.add("dark");
  });
  afterEach(() => {
    act(() => {
      toast.dismiss();
    });
    document.documentElement.classList.remove("dark");
  });

  it("stands bottom right as a polite region, light in the dark theme, rich colours and a close button", async () => {
    render(<App />);
    await screen.findByRole("heading", { name: "harbourFox" });
    act(() => {
      toast.success("Check-in complete", { description: "Version 4 with 2 files" });
    });
    const item = (await screen.findByText("Check-in complete")).closest("li")!;
    const area = item.closest("section")!;
    expect(area.getAttribute("aria-label")).toBe("Notifications alt+T");
    expect(area.getAttribute("aria-live")).toBe("polite");
    const list = item.closest("ol")!;
    expect(list.dataset.sonnerTheme).toBe("light");
    expect([list.dataset.yPosition, list.dataset.xPosition]).toEqual(["bottom", "right"]);
    expect(item.dataset.richColors).toBe("true");
    expect(item.querySelector('button[aria-label="Close toast"]')).not.toBeNull();
    expect(screen.getByText("Version 4 with 2 files")).toBeTruthy();
  });

  it("shows the three newest of five, the newest in front", async () => {
    render(<App />);
    await screen.findByRole("heading", { name: "harbourFox" });
    act(() => {
      for (let i = 1; i <= 5; i++) toast.error(`failure ${i}`);
    });
    await waitFor(() => expect(document.querySelectorAll("li[data-sonner-toast]")).toHaveLength(5));
    const visible = [...document.querySelectorAll<HTMLElement>('li[data-sonner-toast][data-visible="true"]')];
    expect(visible.map((li) => li.textContent)).toEqual(["failure 5", "failure 4", "failure 3"]);
    expect(visible[0].dataset.front).toBe("true");
  });
});

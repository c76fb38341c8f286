import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useRef, useState } from "react";
import { useModalFocus } from "./useModalFocus";

function Dialog({ onClose }: { onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box);
  return (
    <div ref={box} role="dialog" tabIndex={-1}>
      <button onClick={onClose}>Close</button>
      <input aria-label="Name" />
      <button disabled>Disabled</button>
      <input type="file" className="hidden" tabIndex={-1} aria-label="Hidden picker" />
      <button>Save</button>
    </div>
  );
}

function Page() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <a href="/behind">Behind</a>
      <button onClick={() => setOpen(true)}>Open</button>
      {open && <Dialog onClose={() => setOpen(false)} />}
    </>
  );
}

describe("modal focus", () => {
  it("takes the focus on open, keeps Tab and Shift+Tab inside and gives the focus back on close", async () => {
    render(<Page />);
    await userEvent.click(screen.getByText("Open"));
    expect(document.activeElement).toBe(screen.getByRole("dialog"));

    const seen: string[] = [];
    for (let i = 0; i < 4; i++) {
      await userEvent.tab();
      seen.push(document.activeElement?.textContent || document.activeElement?.getAttribute("aria-label") || "");
    }
    expect(seen).toEqual(["Close", "Name", "Save", "Close"]);
    await userEvent.tab({ shift: true });
    expect(document.activeElement?.textContent).toBe("Save");

    // Focus that somehow landed behind the backdrop is pulled back in by the next Tab.
    screen.getByText("Behind").focus();
    await userEvent.tab();
    expect(document.activeElement?.textContent).toBe("Close");

    await userEvent.click(screen.getByText("Close"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(screen.getByText("Open"));
  });

  // The engine draws its focus ring only for focus it moved itself from the keyboard,
  // so Tab between two controls of the dialog is left to it; only where it would
  // leave the dialog does the hook move the focus.
  it.each([
    ["the box", "Tab", false, "the box"],
    ["Close", "Tab", false, "Close"],
    ["Name", "Tab", false, "Name"],
    ["Save", "Tab", true, "Close"],
    ["Name", "Shift+Tab", false, "Name"],
    ["Close", "Shift+Tab", true, "Save"],
    ["the box", "Shift+Tab", true, "Save"],
    ["Behind", "Tab", true, "Close"],
  ])("from %s, %s is taken over by the hook: %s", async (from, key, takenOver, focused) => {
    render(<Page />);
    await userEvent.click(screen.getByText("Open"));
    const named = (name: string) =>
      name === "the box" ? screen.getByRole("dialog") : name === "Name" ? screen.getByLabelText("Name") : screen.getByText(name);
    named(from).focus();
    const notPrevented = fireEvent.keyDown(document.activeElement!, { key: "Tab", keyCode: 9, shiftKey: key === "Shift+Tab" });
    expect(!notPrevented).toBe(takenOver);
    expect(document.activeElement).toBe(named(focused));
  });
});

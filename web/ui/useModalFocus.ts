import { useEffect, type RefObject } from "react";

// What Tab reaches; tabIndex -1 keeps a control (such as a hidden file input) out.
const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]",
]
  .map((s) => `${s}:not([tabindex="-1"])`)
  .join(",");

function focusables(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE));
}

// Focus moved from a script after a click does not count as keyboard focus for the
// engine, so the control would show no ring: ask for it (engines that do not know
// the option ignore it).
function focusFromKeyboard(element: HTMLElement): void {
  element.focus({ focusVisible: true } as FocusOptions);
}

// A modal dialog owns the keyboard while it is open: focus moves into it, Tab and
// Shift+Tab go round its own controls instead of walking onto the page behind the
// backdrop, and on close the focus goes back to whatever opened it. The dialog
// box needs tabIndex -1 so that it can hold the focus itself.
//
// Between two controls of the dialog the engine moves the focus itself, which is
// what makes it draw the focus ring; the hook steps in only where the engine would
// leave the dialog: past either end, and from the box or the page behind.
export function useModalFocus(box: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    box.current?.focus({ preventScroll: true });

    const onKeyDown = (event: KeyboardEvent) => {
      const dialog = box.current;
      // WebKitGTK names Shift+Tab's key after GTK's ISO_Left_Tab, not "Tab".
      const tab = event.key === "Tab" || event.keyCode === 9;
      if (!tab || !dialog) return;
      const items = focusables(dialog);
      if (items.length === 0) {
        event.preventDefault();
        dialog.focus();
        return;
      }
      const active = document.activeElement;
      const at = active instanceof HTMLElement ? items.indexOf(active) : -1;
      const onBox = active === dialog;
      if (event.shiftKey) {
        if (at > 0) return;
        event.preventDefault();
        focusFromKeyboard(items[items.length - 1]);
      } else {
        // From the box the engine's next stop is its first control.
        if (onBox || (at >= 0 && at < items.length - 1)) return;
        event.preventDefault();
        focusFromKeyboard(items[0]);
      }
    };
    // Capture: the dialog decides before anything on the page can see the key.
    document.addEventListener("keydown", onKeyDown, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      if (opener?.isConnected) opener.focus({ preventScroll: true });
    };
  }, [box]);
}

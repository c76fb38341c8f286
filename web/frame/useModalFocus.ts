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

// A modal dialog owns the keyboard while it is open: focus moves into it, Tab and
// Shift+Tab go round its own controls instead of walking onto the page behind the
// backdrop, and on close the focus goes back to whatever opened it. The dialog
// box needs tabIndex -1 so that it can hold the focus itself.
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
      const inside = document.activeElement instanceof Node && dialog.contains(document.activeElement);
      event.preventDefault();
      if (items.length === 0) {
        dialog.focus();
        return;
      }
      const at = inside ? items.indexOf(document.activeElement as HTMLElement) : -1;
      const next = event.shiftKey
        ? at <= 0
          ? items.length - 1
          : at - 1
        : at < 0 || at === items.length - 1
          ? 0
          : at + 1;
      items[next].focus();
    };
    // Capture: the dialog decides before anything on the page can see the key.
    document.addEventListener("keydown", onKeyDown, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      if (opener?.isConnected) opener.focus({ preventScroll: true });
    };
  }, [box]);
}

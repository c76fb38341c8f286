// The frame of a modal dialog: a backdrop over the page, a panel that owns the
// keyboard while it is shown (see useModalFocus), a title row with a close button,
// and the usual footer of a cancel and an action button. Its look is one of a few
// named variants.
import { useId, useRef, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { Button } from "./Button";
import { X } from "./icons";
import { useModalFocus } from "./useModalFocus";

const DIALOG_LOOKS = {
  // A short question before an action: a narrow panel with rounder corners.
  confirm: {
    backdrop: "fixed inset-0 z-50 flex items-center justify-center bg-black/50",
    panel: "w-full max-w-sm rounded-xl border border-border bg-card p-6 text-card-foreground shadow-lg outline-none",
    close: "rounded-md p-1 text-sm text-muted-foreground hover:bg-accent",
  },
  // A form of several fields.
  form: {
    backdrop: "fixed inset-0 z-50 flex items-center justify-center bg-black/50",
    panel: "w-full max-w-md rounded-lg border border-border bg-card p-6 text-card-foreground shadow-lg outline-none",
    close: "rounded-md p-1 text-muted-foreground hover:bg-accent hover:text-accent-foreground",
  },
  // A task that goes through steps in the dialog: a darker backdrop, a deeper shadow
  // and a bare close icon.
  steps: {
    backdrop: "fixed inset-0 z-[100] flex items-center justify-center bg-black/60",
    panel: "w-full max-w-md rounded-lg border border-border bg-card p-6 shadow-xl outline-none",
    close: "text-muted-foreground hover:text-foreground",
  },
} as const;

export type DialogLook = keyof typeof DIALOG_LOOKS;

export interface DialogProps {
  // Also the dialog's accessible name.
  title: ReactNode;
  onClose: () => void;
  look: DialogLook;
  // Called for clicks on the backdrop itself, not on the panel.
  onBackdropClick?: () => void;
  backdropTestId?: string;
  onKeyDown?: (event: KeyboardEvent<HTMLDivElement>) => void;
  children: ReactNode;
}

export function Dialog({
  title,
  onClose,
  look,
  onBackdropClick,
  backdropTestId,
  onKeyDown,
  children,
}: DialogProps) {
  const { backdrop, panel, close } = DIALOG_LOOKS[look];
  const box = useRef<HTMLDivElement>(null);
  const headingId = useId();
  useModalFocus(box);
  const onClick = onBackdropClick
    ? (event: MouseEvent<HTMLDivElement>) => {
        if (event.target === event.currentTarget) onBackdropClick();
      }
    : undefined;
  return (
    <div className={backdrop} onClick={onClick} data-testid={backdropTestId}>
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        className={panel}
      >
        <div className="mb-4 flex items-center justify-between">
          <h2 id={headingId} className="text-lg font-semibold">
            {title}
          </h2>
          <button type="button" aria-label="Close" onClick={onClose} className={close}>
            <X className="h-4 w-4" />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

// Cancel on the left of the dialog's action, both at the right edge.
export function DialogFooter({ onCancel, children }: { onCancel: () => void; children: ReactNode }) {
  return (
    <div className="flex justify-end gap-2">
      <Button variant="cancel" onClick={onCancel}>
        Cancel
      </Button>
      {children}
    </div>
  );
}

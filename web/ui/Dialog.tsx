// The frame of a modal dialog: a backdrop over the page, a panel that owns the
// keyboard while it is shown (see useModalFocus), a title row with a close button,
// and the usual footer of a cancel and an action button. Each dialog keeps its own
// look, so the classes of the parts that differ come from the caller.
import { useId, useRef, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { X } from "./icons";
import { useModalFocus } from "./useModalFocus";

export interface DialogProps {
  // Also the dialog's accessible name.
  title: ReactNode;
  onClose: () => void;
  backdropClassName: string;
  panelClassName: string;
  closeClassName: string;
  // Called for clicks on the backdrop itself, not on the panel.
  onBackdropClick?: () => void;
  backdropTestId?: string;
  onKeyDown?: (event: KeyboardEvent<HTMLDivElement>) => void;
  children: ReactNode;
}

export function Dialog({
  title,
  onClose,
  backdropClassName,
  panelClassName,
  closeClassName,
  onBackdropClick,
  backdropTestId,
  onKeyDown,
  children,
}: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const headingId = useId();
  useModalFocus(box);
  const onClick = onBackdropClick
    ? (event: MouseEvent<HTMLDivElement>) => {
        if (event.target === event.currentTarget) onBackdropClick();
      }
    : undefined;
  return (
    <div className={backdropClassName} onClick={onClick} data-testid={backdropTestId}>
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        className={panelClassName}
      >
        <div className="mb-4 flex items-center justify-between">
          <h2 id={headingId} className="text-lg font-semibold">
            {title}
          </h2>
          <button type="button" aria-label="Close" onClick={onClose} className={closeClassName}>
            <X className="h-4 w-4" />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

// Cancel on the left of the dialog's action, both at the right edge.
export function DialogFooter({ onCancel, cancelClassName, children }: { onCancel: () => void; cancelClassName: string; children: ReactNode }) {
  return (
    <div className="flex justify-end gap-2">
      <button type="button" onClick={onCancel} className={cancelClassName}>
        Cancel
      </button>
      {children}
    </div>
  );
}

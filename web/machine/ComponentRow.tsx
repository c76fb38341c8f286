import { useEffect, useRef, useState } from "react";
import { Check, Download, FolderOpen, LoaderCircle, Lock, LockOpen } from "../ui/icons";
import { toast } from "sonner";
import { Button } from "../ui/Button";
import { useLater } from "../ui/useLater";
import type { Component } from "../service/records";
import { headVersion, placeholderProgram } from "./texts";
import { writeWorkingProgram } from "./workingDir";
import { revealWorkingDir } from "./openWorkingDir";

export interface ComponentRowProps {
  component: Component;
  currentUserId: string | null | undefined;
  onCheckout: () => void;
  checkingOut: boolean;
  onCheckin: () => void;
  // The row's lock button should hold the keyboard focus whenever the focus is lost,
  // such as after the check-in dialog closed and the button changed with the lock.
  takeFocus?: boolean;
}

type DownloadStatus = "idle" | "downloading" | "done";

const outlineButton =
  "inline-flex items-center justify-center rounded-md border border-border p-1.5 text-muted-foreground hover:bg-accent hover:text-accent-foreground";

export function ComponentRow({ component, currentUserId, onCheckout, checkingOut, onCheckin, takeFocus = false }: ComponentRowProps) {
  const [status, setStatus] = useState<DownloadStatus>("idle");
  const later = useLater();
  // Once a download has succeeded, the row keeps offering to open its folder.
  const [downloaded, setDownloaded] = useState(false);

  const lockUser = component.lockUser ?? null;
  const locked = lockUser !== null;
  const mine = locked && !!currentUserId && lockUser.id === currentUserId;
  const lockState = mine
    ? { color: "text-emerald-500", Icon: Lock, text: "You" }
    : locked
      ? { color: "text-yellow-500", Icon: Lock, text: lockUser.displayName }
      : { color: "text-muted-foreground", Icon: LockOpen, text: "Available" };

  const lockButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const active = document.activeElement;
    const lost = active === null || active === document.body;
    if (takeFocus && lost) lockButton.current?.focus();
  }, [takeFocus, mine]);

  const download = async () => {
    setStatus("downloading");
    try {
      const path = await writeWorkingProgram(component.name, component.id, placeholderProgram(component));
      setDownloaded(true);
      setStatus("done");
      toast.success("Files downloaded", { description: path });
      later(() => setStatus("idle"), 3000);
    } catch (error) {
      console.error("Download failed", error);
      toast.error("Download failed");
      setStatus("idle");
    }
  };

  const openButton = (
    <button
      type="button"
      className={outlineButton}
      title="Open in Finder"
      aria-label="Open in Finder"
      onClick={() => void revealWorkingDir(component.name, component.id)}
    >
      <FolderOpen className="h-4 w-4" />
    </button>
  );

  return (
    <tr className="border-t border-border">
      <td className="px-4 py-2 font-medium">{component.name}</td>
      <td className="px-4 py-2 text-muted-foreground">{component.kind}</td>
      <td className="px-4 py-2 text-muted-foreground">v{headVersion(component)}</td>
      <td className="px-4 py-2 text-xs">
        <span className={`inline-flex items-center gap-1 ${lockState.color}`}>
          <lockState.Icon className="h-3 w-3" />
          {lockState.text}
        </span>
      </td>
      <td className="px-4 py-2">
        <div className="flex items-center justify-end gap-2">
          {mine ? (
            <Button ref={lockButton} variant="success" size="xs" strong className="whitespace-nowrap" onClick={onCheckin}>
              Check In
            </Button>
          ) : (
            <Button
              ref={lockButton}
              size="xs"
              strong
              className="whitespace-nowrap"
              disabled={checkingOut || locked}
              onClick={onCheckout}
            >
              {checkingOut ? "..." : "Check Out"}
            </Button>
          )}
          {status === "downloading" ? (
            <span className="inline-flex items-center gap-2" role="status" aria-label="Downloading">
              <LoaderCircle className="h-4 w-4 animate-spin text-primary" />
              <span className="h-1.5 w-16 overflow-hidden rounded-full bg-muted">
                <span className="block h-full w-[60%] animate-pulse rounded-full bg-primary" />
              </span>
            </span>
          ) : status === "done" ? (
            <>
              <span
                className="inline-flex items-center justify-center rounded-md border border-emerald-500/30 bg-emerald-500/10 p-1.5 text-emerald-500"
                aria-label="Downloaded"
              >
                <Check className="h-4 w-4" />
              </span>
              {openButton}
            </>
          ) : (
            <>
              <button
                type="button"
                className={outlineButton}
                title="Download bundle"
                aria-label="Download bundle"
                onClick={() => void download()}
              >
                <Download className="h-4 w-4" />
              </button>
              {downloaded && openButton}
            </>
          )}
        </div>
      </td>
    </tr>
  );
}

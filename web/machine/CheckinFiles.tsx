// The check-in dialog's file area: the working directory, read once per opening,
// and its files listed with their sizes.
import { memo, useEffect, useState } from "react";
import { Alert } from "../ui/Alert";
import { FileText, LoaderCircle, TriangleAlert } from "../ui/icons";
import { spriteIcon } from "../ui/sprite";
import { useDrawnCount } from "../ui/progressive";
import type { WorkingFile } from "../service/records";
import { fileSizeText } from "./texts";
import { readWorkingFiles } from "./workingDir";

export interface WorkingFilesRead {
  files: WorkingFile[];
  reading: boolean;
  readError: string | null;
}

// Read once per opening: later changes on disk are not seen.
export function useWorkingFiles(componentName: string, componentId: string): WorkingFilesRead {
  const [files, setFiles] = useState<WorkingFile[]>([]);
  const [reading, setReading] = useState(true);
  const [readError, setReadError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    readWorkingFiles(componentName, componentId)
      .then((list) => {
        if (live) setFiles(list);
      })
      .catch((error: unknown) => {
        console.error("Failed to read working files", error);
        if (live) setReadError("Could not read working directory");
      })
      .finally(() => {
        if (live) setReading(false);
      });
    return () => {
      live = false;
    };
  }, [componentName, componentId]);

  return { files, reading, readError };
}

export function CheckinFiles({ files, reading, readError }: WorkingFilesRead) {
  return (
    <div>
      <div className="mb-1 text-sm font-medium">Files to upload</div>
      {reading ? (
        <Alert tone="progress" icon={<LoaderCircle className="h-4 w-4 animate-spin" />}>
          Reading working directory...
        </Alert>
      ) : readError !== null ? (
        <Alert tone="error" icon={<TriangleAlert className="h-4 w-4" />}>
          {readError}
        </Alert>
      ) : files.length === 0 ? (
        <Alert tone="caution" icon={<TriangleAlert className="h-4 w-4" />}>
          No files found in working directory
        </Alert>
      ) : (
        <FileList files={files} />
      )}
    </div>
  );
}

// The list's box shows about six rows: the first slice fills it, and the rest of
// thousands of files follow a slice per frame, so the window stays free; the rows
// drawn before are left as they are.
export const FIRST_ROWS = 20;

function FileList({ files }: { files: WorkingFile[] }) {
  const drawn = useDrawnCount(files.length, FIRST_ROWS);
  return (
    <ul className="max-h-32 overflow-y-auto rounded-md border border-border" aria-label="Files to upload">
      {files.slice(0, drawn).map((f) => (
        <FileRow key={f.path} file={f} />
      ))}
    </ul>
  );
}

// One element per row rather than a drawing of several.
const FileIcon = spriteIcon(FileText);

// Rows out of the box's sight keep their place (the height of one row) but are
// laid out and painted only when scrolled to; they are in the document all the
// same, for find-in-page and selection.
const FileRow = memo(function FileRow({ file }: { file: WorkingFile }) {
  return (
    <li className="flex items-center justify-between gap-2 px-3 py-1 text-xs [content-visibility:auto] [contain-intrinsic-size:auto_1.5rem]">
      <span className="flex min-w-0 items-center gap-1">
        <FileIcon className="h-3 w-3 shrink-0" />
        <span className="truncate">{file.path}</span>
      </span>
      <span className="shrink-0 text-muted-foreground">{fileSizeText(file.content)}</span>
    </li>
  );
});

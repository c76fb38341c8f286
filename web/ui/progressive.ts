import { useEffect, useState } from "react";

// Long lists (a card per machine, an entry per changed file) go into the page in
// slices, one per frame: the web view styles and lays out every new element in
// the frame it arrives, and thousands at once hold the window until all are done.
export const FIRST_SLICE = 60;
export const NEXT_SLICE = 150;

const nextFrame = (run: () => void): (() => void) => {
  // After the coming frame has been drawn, so that each slice has a frame of its own.
  let timer: ReturnType<typeof setTimeout> | undefined;
  if (typeof requestAnimationFrame !== "function") {
    timer = setTimeout(run, 16);
    return () => clearTimeout(timer);
  }
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(run, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
};

// How many of `total` entries to draw now: the first slice at once, the rest in
// the frames that follow, until all are drawn. A list in a small box needs fewer
// entries than a page at first, and can say so.
export function useDrawnCount(total: number, first = FIRST_SLICE): number {
  const [drawn, setDrawn] = useState(first);
  useEffect(() => {
    if (drawn >= total) return;
    return nextFrame(() => setDrawn((n) => n + NEXT_SLICE));
  }, [drawn, total]);
  return Math.min(drawn, total);
}

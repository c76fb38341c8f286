import { useCallback, useEffect, useRef } from "react";

// A component's delayed steps (a banner that clears itself, a mark shown for a few
// seconds, a dialog reset after its closing animation) must not outlive the
// component: each call gets a timer of its own, and every timer still pending is
// cleared when the component goes away.
export function useLater(): (run: () => void, delayMs: number) => void {
  const pending = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const timers = pending.current;
    return () => {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
  }, []);
  return useCallback((run: () => void, delayMs: number) => {
    const timers = pending.current;
    const timer = setTimeout(() => {
      timers.delete(timer);
      run();
    }, delayMs);
    timers.add(timer);
  }, []);
}

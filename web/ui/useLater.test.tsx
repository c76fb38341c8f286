import { act, render } from "@testing-library/react";
import { useEffect } from "react";
import { useLater } from "./useLater";

describe("useLater", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => vi.useRealTimers());

  // Schedules each given delay once, on mount, recording when each step runs.
  function Steps({ delays, ran }: { delays: number[]; ran: number[] }) {
    const later = useLater();
    useEffect(() => {
      for (const delay of delays) later(() => ran.push(delay), delay);
    }, [delays, later, ran]);
    return null;
  }

  it("runs every call after its own delay, none cancelling another", () => {
    const ran: number[] = [];
    render(<Steps delays={[300, 100, 100]} ran={ran} />);
    act(() => void vi.advanceTimersByTime(99));
    expect(ran).toEqual([]);
    act(() => void vi.advanceTimersByTime(1));
    expect(ran).toEqual([100, 100]);
    act(() => void vi.advanceTimersByTime(200));
    expect(ran).toEqual([100, 100, 300]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("clears what is still pending when the component goes away", () => {
    const ran: number[] = [];
    const { unmount } = render(<Steps delays={[100, 5000]} ran={ran} />);
    act(() => void vi.advanceTimersByTime(100));
    unmount();
    expect(vi.getTimerCount()).toBe(0);
    act(() => void vi.advanceTimersByTime(10_000));
    expect(ran).toEqual([100]);
  });
});

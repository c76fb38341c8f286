import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { FIRST_SLICE, NEXT_SLICE } from "../ui/progressive";
import { FactoryFloorPage } from "./FactoryFloorPage";
import type { Machine, Plant } from "../service/records";
import { createFakeService, FakeServiceProvider, type FakeService } from "../testing/fakeService";

vi.mock("./ImportProjectDialog", () => ({
  ImportProjectDialog: ({ open }: { open: boolean }) => (open ? <div role="dialog">import dialog</div> : null),
}));

const machine = (id: string, extra: Partial<Machine> = {}): Machine => ({
  id,
  name: `Machine ${id}`,
  code: `C-${id}`,
  status: "production",
  devices: [],
  ...extra,
});

// A plant whose lines hold cells holding the given machines.
const plant = (id: string, lines: Machine[][][], country = "DE"): Plant => ({
  id,
  code: `P-${id}`,
  name: `Plant ${id}`,
  country,
  lines: lines.map((cells, i) => ({
    id: `${id}-l${i}`,
    code: `L${i}`,
    name: `Line ${i}`,
    cells: cells.map((machines) => ({ machines })),
  })),
});

const never = () => new Promise(() => {});

function renderFloor(handlers: Record<string, (input: unknown) => unknown>): FakeService {
  const service = createFakeService(handlers);
  render(
    <FakeServiceProvider service={service}>
      <MemoryRouter>
        <FactoryFloorPage />
      </MemoryRouter>
    </FakeServiceProvider>,
  );
  return service;
}

const tileValue = (label: string) =>
  within(screen.getByTestId(`tile-${label}`)).getByText(/^\d+$/).textContent;

const TWO_PLANTS = [
  plant("a", [[[machine("m1"), machine("m2")], []], [[machine("m3")]]]),
  plant("b", [[[]]], "CZ"),
  plant("c", [[[machine("m4")]]], "PL"),
];

describe("factory floor", () => {
  it.each<{
    name: string;
    plants: () => unknown;
    machines: () => unknown;
    heading: string;
    banner: string | null;
    tiles: [string, string, string] | null;
    sections: number;
  }>([
    {
      name: "plants whose cells hold no machines",
      plants: () => [plant("a", [[[]]]), plant("b", [[]])],
      machines: () => [],
      heading: "0 machines across 2 plants",
      banner: null,
      tiles: null,
      sections: 0,
    },
    {
      name: "one machine in one plant",
      plants: () => [plant("a", [[[machine("m1")]]])],
      machines: () => [{ id: "m1", hasDrift: false }],
      heading: "1 machines across 1 plants",
      banner: null,
      tiles: ["1", "0", "1"],
      sections: 1,
    },
    {
      name: "one drifted machine, and a drift mark for a machine outside the tree",
      plants: () => TWO_PLANTS,
      machines: () => [{ id: "m2", hasDrift: true }, { id: "ghost", hasDrift: true }, { id: "m3", hasDrift: false }],
      heading: "4 machines across 3 plants",
      banner: "1 machine with unacknowledged drift",
      tiles: ["4", "1", "3"],
      sections: 2,
    },
    {
      name: "two drifted machines",
      plants: () => TWO_PLANTS,
      machines: () => [{ id: "m1", hasDrift: true }, { id: "m4", hasDrift: true }],
      heading: "4 machines across 3 plants",
      banner: "2 machines with unacknowledged drift",
      tiles: ["4", "2", "2"],
      sections: 2,
    },
    {
      name: "a machine list that has not answered",
      plants: () => TWO_PLANTS,
      machines: never,
      heading: "4 machines across 3 plants",
      banner: null,
      tiles: ["4", "0", "4"],
      sections: 2,
    },
  ])("$name", async ({ plants, machines, heading, banner, tiles, sections }) => {
    renderFloor({ "catalog.listPlants": plants, "catalog.listMachines": machines });
    await screen.findByText(heading);
    await act(async () => {});
    expect(document.title).toBe("Factory Floor — harbourFox");
    expect(screen.queryByTestId("drift-banner")?.firstElementChild?.nextElementSibling?.textContent ?? null).toBe(banner);
    if (tiles) {
      expect([tileValue("Machines"), tileValue("Drifted"), tileValue("Clean")]).toEqual(tiles);
    } else {
      expect(screen.queryByTestId("tile-Machines")).toBeNull();
    }
    expect(screen.queryAllByTestId("plant-section")).toHaveLength(sections);
    expect(screen.queryByText("No machines yet") !== null).toBe(tiles === null);
  });

  it("shows a failed plant list's message, not an empty catalogue that invites demo data", async () => {
    renderFloor({
      "catalog.listPlants": () => {
        throw new Error("Service unavailable");
      },
      "catalog.listMachines": () => [],
    });
    expect((await screen.findByRole("alert")).textContent).toBe("Service unavailable");
    for (const text of ["0 machines across 0 plants", "No machines yet", "Pull Demo Data"]) {
      expect(screen.queryByText(text)).toBeNull();
    }
  });

  it("shows only the loading text while the first plant list is on its way", async () => {
    renderFloor({ "catalog.listPlants": never, "catalog.listMachines": () => [] });
    expect(screen.getByText("Loading machines...")).toBeTruthy();
    expect(screen.queryByText("Factory Floor")).toBeNull();
  });

  it("draws cards with drift marks, exact statuses, device counts and machine links", async () => {
    renderFloor({
      "catalog.listPlants": () => [
        plant("a", [
          [
            [
              machine("d1", { status: "offline" }),
              machine("s1", { status: "Production", devices: undefined }),
              machine("s2", { status: null, devices: [{ id: "x", kind: "plc", vendor: null, model: null, ipAddress: null }] }),
            ],
          ],
        ]),
      ],
      "catalog.listMachines": () => [{ id: "d1", hasDrift: true }],
    });
    await screen.findByText("Drift");
    expect(screen.getByText("P-a — Plant a")).toBeTruthy();
    expect(screen.getByText("DE · 3 machines")).toBeTruthy();

    const [drifted, odd, blank] = screen.getAllByTestId("machine-card");
    expect(drifted.getAttribute("href")).toBe("/machines/d1");
    expect(within(drifted).queryByTestId("machine-status")).toBeNull();
    expect(within(drifted).getByText("Drift detected — needs acknowledgement")).toBeTruthy();
    expect(drifted.className).toContain("border-red-500/30");
    expect(within(drifted).getByText("Drift").className).toContain("rounded-full");

    const oddStatus = within(odd).getByTestId("machine-status");
    expect(oddStatus.textContent).toBe("Production");
    expect(oddStatus.className).toContain("bg-muted");
    expect(within(odd).getByText("0 devices")).toBeTruthy();
    expect(within(odd).queryByText("Drift")).toBeNull();

    expect(within(blank).getByTestId("machine-status").textContent).toBe("");
    expect(within(blank).getByText("1 devices")).toBeTruthy();
  });

  it("draws each card with a handful of elements, its icons one element each, and a click opens the machine", async () => {
    const service = createFakeService({
      "catalog.listPlants": () => [plant("a", [[[machine("m 1"), machine("m2")]]])],
      "catalog.listMachines": () => [{ id: "m2", hasDrift: true }],
    });
    render(
      <FakeServiceProvider service={service}>
        <MemoryRouter initialEntries={["/dashboard"]}>
          <Routes>
            <Route path="/dashboard" element={<FactoryFloorPage />} />
            <Route path="/machines/:id" element={<p>machine page</p>} />
          </Routes>
        </MemoryRouter>
      </FakeServiceProvider>,
    );
    await screen.findByText("Drift");
    const [plain, drifted] = screen.getAllByTestId("machine-card");
    // The card itself, its rows and texts, and one element per icon.
    expect(plain.querySelectorAll("*").length + 1).toBeLessThanOrEqual(8);
    expect(drifted.querySelectorAll("*").length + 1).toBeLessThanOrEqual(9);
    expect(plain.querySelectorAll("svg")).toHaveLength(0);

    fireEvent.click(plain, { ctrlKey: true });
    expect(screen.queryByText("machine page")).toBeNull();
    fireEvent.click(within(plain).getByText("Machine m 1"));
    expect(await screen.findByText("machine page")).toBeTruthy();
  });

  it("draws a large floor in slices, plant after plant, until every machine is a card", async () => {
    const many = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => machine(`${prefix}${i}`));
    const first = many("a", FIRST_SLICE - 10);
    const second = many("b", NEXT_SLICE + 11);
    renderFloor({
      "catalog.listPlants": () => [plant("a", [[first]]), plant("b", [[second]])],
      "catalog.listMachines": () => [],
    });
    await screen.findByText(`${first.length + second.length} machines across 2 plants`);
    const cards = () => screen.queryAllByTestId("machine-card").map((card) => card.getAttribute("href"));
    expect(cards()).toEqual([...first, ...second.slice(0, 10)].map((m) => `/machines/${m.id}`));
    await vi.waitFor(() => expect(cards()).toHaveLength(first.length + second.length), { timeout: 5000 });
    expect(cards()).toEqual([...first, ...second].map((m) => `/machines/${m.id}`));
  });

  it("fetches the machine list again every 30 seconds while mounted", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const service = renderFloor({ "catalog.listPlants": () => TWO_PLANTS, "catalog.listMachines": () => [] });
      await screen.findByText("4 machines across 3 plants");
      const count = () => service.calls.filter((c) => c.path === "catalog.listMachines").length;
      expect(count()).toBe(1);
      await act(() => vi.advanceTimersByTimeAsync(30_000));
      expect(count()).toBe(2);
      expect(service.calls.filter((c) => c.path === "catalog.listPlants")).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("empty floor", () => {
  it("pulls the demo data, shows Importing... meanwhile, then the refetched floor", async () => {
    let filled = false;
    let finish!: () => void;
    const service = renderFloor({
      "catalog.listPlants": () => (filled ? TWO_PLANTS : []),
      "catalog.listMachines": () => (filled ? [{ id: "m1", hasDrift: true }] : []),
      "catalog.importDemoData": () =>
        new Promise<null>((resolve) => {
          finish = () => {
            filled = true;
            resolve(null);
          };
        }),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Pull Demo Data" }));
    const busy = await screen.findByRole("button", { name: "Importing..." });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    expect(service.calls.find((c) => c.path === "catalog.importDemoData")?.input).toBeUndefined();

    act(() => finish());
    await screen.findByText("1 machine with unacknowledged drift");
    expect(screen.queryByText("No machines yet")).toBeNull();
    expect(service.invalidations.map((i) => i.path).sort()).toEqual(["catalog.listMachines", "catalog.listPlants"]);
  });

  it("shows the failure's message below the buttons until the next attempt", async () => {
    let attempt = 0;
    renderFloor({
      "catalog.listPlants": () => [],
      "catalog.listMachines": () => [],
      "catalog.importDemoData": () => {
        attempt += 1;
        return attempt === 1 ? Promise.reject(new Error("Demo data already present")) : never();
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Pull Demo Data" }));
    await screen.findByText("Demo data already present");
    fireEvent.click(screen.getByRole("button", { name: "Pull Demo Data" }));
    await screen.findByRole("button", { name: "Importing..." });
    expect(screen.queryByText("Demo data already present")).toBeNull();
  });

  it("opens the import dialog from the empty state", async () => {
    renderFloor({ "catalog.listPlants": () => [], "catalog.listMachines": () => [] });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(await screen.findByRole("button", { name: "Import Project Folder" }));
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});

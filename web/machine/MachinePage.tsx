import { useEffect, useMemo, useState } from "react";
import { useParams } from "react-router";
import { toast } from "sonner";
import { Cpu, HardDrive, History } from "../ui/icons";
import { api } from "../service/api";
import { messageOf } from "../service/messageOf";
import { useAuth } from "../session/AuthProvider";
import { Breadcrumbs } from "../ui/Breadcrumbs";
import { Alert } from "../ui/Alert";
import { DataTable, type Column } from "../ui/DataTable";
import { useLater } from "../ui/useLater";
import type { Device } from "../service/records";
import type { Component } from "../service/records";
import { ComponentRow } from "./ComponentRow";
import { CheckinDialog } from "./CheckinDialog";
import { MachineHistory } from "./MachineHistory";

type Tab = "components" | "history";

interface CheckinTarget {
  componentId: string;
  componentName: string;
}

const COMPONENT_COLUMNS: Column[] = [
  { label: "Name" },
  { label: "Type" },
  { label: "Version" },
  { label: "Lock" },
  { label: "Actions", align: "right" },
];

function nonEmpty(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

// Components of every machine arrive in one list; a component belongs here only
// through its device's machine.
export function componentsOfMachine(all: readonly Component[] | undefined, machineId: string): Component[] {
  return (all ?? []).filter((c) => c.device?.machine?.id != null && c.device.machine.id === machineId);
}

export function MachinePage() {
  const { id = "" } = useParams();
  const { user } = useAuth();
  const currentUserId = user?.id ?? null;

  const [tab, setTab] = useState<Tab>("components");
  const [checkoutError, setCheckoutError] = useState<string | null>(null);
  const [target, setTarget] = useState<CheckinTarget | null>(null);
  // The row whose dialog closed last: the opener may be gone by then (its button
  // changes with the lock), so the row takes the focus back itself.
  const [focusRow, setFocusRow] = useState<string | null>(null);
  const openCheckin = (next: CheckinTarget) => {
    setFocusRow(null);
    setTarget(next);
  };
  const closeCheckin = () => {
    setFocusRow(target?.componentId ?? null);
    setTarget(null);
  };

  const machineQuery = api.catalog.getMachine.useQuery({ id }, { enabled: id !== "" });
  const componentQuery = api.component.list.useQuery();
  const utils = api.useUtils();

  const machine = machineQuery.data ?? null;
  const components = useMemo(() => componentsOfMachine(componentQuery.data, id), [componentQuery.data, id]);

  const later = useLater();
  const checkout = api.component.checkout.useMutation({
    onSuccess: () => {
      setCheckoutError(null);
      void utils.component.list.invalidate();
      toast.success("Component checked out", { description: "Lock acquired — you can now edit files locally" });
    },
    onError: (error: unknown) => {
      // A refusal usually means someone else took the lock: show the real holder.
      void utils.component.list.invalidate();
      const message = messageOf(error);
      setCheckoutError(message);
      toast.error("Checkout failed", { description: message });
      // Each failure clears whatever the banner shows when its own timer fires.
      later(() => setCheckoutError(null), 5000);
    },
  });
  const checkingOutId = checkout.isPending ? (checkout.variables?.componentId ?? null) : null;

  useEffect(() => {
    if (machine?.name != null) document.title = `${machine.name} — harbourFox`;
  }, [machine]);

  if (machineQuery.isLoading) {
    return <div className="flex h-full items-center justify-center text-muted-foreground">Loading machine...</div>;
  }
  // A request that failed says nothing about the machine: only an answer without one is "not found".
  if (machineQuery.data === undefined && machineQuery.isError) {
    return (
      <div role="alert" className="flex h-full items-center justify-center text-destructive">
        {messageOf(machineQuery.error)}
      </div>
    );
  }
  if (!machine) {
    return <div className="flex h-full items-center justify-center text-muted-foreground">Machine not found</div>;
  }

  const cell = machine.cell ?? null;
  const line = cell?.line ?? null;
  const plant = line?.plant ?? null;
  const devices: Device[] = machine.devices ?? [];

  const crumbs: { label: string; to?: string }[] = [{ label: "Factory Floor", to: "/dashboard" }];
  if (nonEmpty(plant?.name)) crumbs.push({ label: plant.name });
  if (nonEmpty(line?.name)) crumbs.push({ label: line.name });
  crumbs.push({ label: machine.name });

  const tabClass = (active: boolean) =>
    `-mb-px flex items-center gap-2 border-b-2 px-4 py-2 text-sm font-medium ${
      active ? "border-primary text-primary" : "border-transparent text-muted-foreground hover:text-foreground"
    }`;

  return (
    <div className="flex flex-col gap-6">
      <Breadcrumbs items={crumbs} />

      <div>
        <h1 className="text-2xl font-bold">{machine.name}</h1>
        <p className="text-sm text-muted-foreground">
          {machine.code} · {plant?.name ?? "Unknown plant"} · {line?.name ?? "—"} · {cell?.name ?? "—"}
        </p>
      </div>

      <section>
        <h2 className="mb-3 flex items-center gap-2 text-lg font-semibold">
          <HardDrive className="h-5 w-5" />
          Devices ({devices.length})
        </h2>
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3">
          {devices.map((d) => (
            <div key={d.id} className="rounded-lg border border-border bg-card p-3">
              <div className="font-medium">
                {d.kind} — {d.vendor ?? "Unknown"}
              </div>
              <div className="text-xs text-muted-foreground">
                {d.model ?? "—"} · {d.ipAddress ?? "no IP"}
              </div>
            </div>
          ))}
        </div>
      </section>

      <div className="flex border-b border-border" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "components"} className={tabClass(tab === "components")} onClick={() => setTab("components")}>
          <Cpu className="h-4 w-4" />
          Components ({components.length})
        </button>
        <button type="button" role="tab" aria-selected={tab === "history"} className={tabClass(tab === "history")} onClick={() => setTab("history")}>
          <History className="h-4 w-4" />
          History
        </button>
      </div>

      {tab === "history" ? (
        <MachineHistory machineId={id} />
      ) : (
        <div className="flex flex-col gap-3">
          {checkoutError !== null && (
            <Alert tone="error" role="alert" className="px-4 py-2">
              {checkoutError}
            </Alert>
          )}
          {componentQuery.data === undefined && componentQuery.isError ? (
            <p role="alert" className="text-sm text-destructive">
              {messageOf(componentQuery.error)}
            </p>
          ) : components.length === 0 ? (
            <p className="text-sm text-muted-foreground">No components found for this machine.</p>
          ) : (
            <DataTable columns={COMPONENT_COLUMNS} cellPadding="px-4 py-2">
              {components.map((component) => (
                <ComponentRow
                  key={component.id}
                  component={component}
                  currentUserId={currentUserId}
                  checkingOut={checkingOutId === component.id}
                  onCheckout={() => checkout.mutate({ componentId: component.id })}
                  onCheckin={() => openCheckin({ componentId: component.id, componentName: component.name })}
                  takeFocus={focusRow === component.id}
                />
              ))}
            </DataTable>
          )}
        </div>
      )}

      {target !== null && (
        <CheckinDialog
          componentId={target.componentId}
          componentName={target.componentName}
          machineId={id}
          currentUserId={currentUserId}
          onClose={closeCheckin}
          onSuccess={() => {
            closeCheckin();
            void utils.component.list.invalidate();
          }}
        />
      )}
    </div>
  );
}

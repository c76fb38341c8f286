import { useMemo } from "react";
import { Link, useLocation, useNavigate, useParams } from "react-router";
import { LayoutDashboard, LogOut, Moon, Sun, User as UserIcon, Wifi, WifiOff } from "../ui/icons";
import { api } from "../service/api";
import { useAuth } from "../session/AuthProvider";
import { Logo } from "../ui/Logo";
import { PlantNavGroup } from "./PlantNavGroup";
import { driftedMachineIds } from "../floor/plants";
import { useTheme } from "./theme";

export function Sidebar() {
  const { user, online, logout } = useAuth();
  const { theme, toggle } = useTheme();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const params = useParams();

  // Shared with the factory floor; the sidebar never polls by itself.
  const plants = api.catalog.listPlants.useQuery(undefined, { staleTime: 60_000 });
  const machines = api.catalog.listMachines.useQuery(undefined, { staleTime: 30_000 });

  const driftedIds = useMemo(() => driftedMachineIds(machines.data), [machines.data]);
  const activeMachineId = pathname.toLowerCase().startsWith("/machines/") ? params.id : undefined;
  const onDashboard = pathname === "/dashboard";
  const plantList = plants.data ?? [];

  const signOut = async () => {
    try {
      await logout();
    } catch (failure) {
      // The user stays where they are; nothing is shown.
      console.error("Sign out failed", failure);
      return;
    }
    navigate("/login");
  };

  return (
    <aside className="flex h-screen w-60 shrink-0 flex-col border-r border-border bg-card">
      <div className="flex h-14 items-center justify-between border-b border-border px-4">
        <div className="flex items-center gap-2">
          <Logo size="1.5rem" />
          <span className="text-sm font-semibold">harbourFox</span>
        </div>
        <button
          type="button"
          onClick={toggle}
          title={theme === "dark" ? "Switch to light mode" : "Switch to dark mode"}
          aria-label={theme === "dark" ? "Switch to light mode" : "Switch to dark mode"}
          className="flex h-7 w-7 items-center justify-center rounded-md text-muted-foreground transition-colors hover:bg-accent hover:text-accent-foreground"
        >
          {theme === "dark" ? <Sun className="h-4 w-4" /> : <Moon className="h-4 w-4" />}
        </button>
      </div>

      <nav className="flex-1 space-y-1 overflow-y-auto p-2">
        <Link
          to="/dashboard"
          aria-current={onDashboard ? "page" : undefined}
          className={`flex items-center gap-2 rounded-md px-3 py-2 text-sm transition-colors ${
            onDashboard
              ? "bg-primary text-primary-foreground"
              : "text-muted-foreground hover:bg-accent hover:text-accent-foreground"
          }`}
        >
          <LayoutDashboard className="h-4 w-4 shrink-0" />
          Factory Floor
        </Link>

        {plantList.length > 0 && (
          <>
            <div className="px-3 pt-4 pb-1 text-[10px] font-semibold uppercase tracking-wider text-muted-foreground/60">
              Plants
            </div>
            {plantList.map((plant) => (
              <PlantNavGroup key={plant.id} plant={plant} activeMachineId={activeMachineId} driftedIds={driftedIds} />
            ))}
          </>
        )}
      </nav>

      <div className="space-y-2 border-t border-border p-2">
        <div className={`flex items-center gap-1.5 px-2 text-[10px] font-medium ${online ? "text-emerald-500" : "text-red-400"}`}>
          {online ? <Wifi className="h-3.5 w-3.5" /> : <WifiOff className="h-3.5 w-3.5" />}
          {online ? "Connected" : "Offline"}
        </div>

        {user && (
          <div className="flex items-center gap-2 px-2">
            <div className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-primary/10">
              <UserIcon className="h-3.5 w-3.5 text-primary" />
            </div>
            <div className="min-w-0 flex-1">
              <div className="truncate text-xs font-medium text-card-foreground">{user.name}</div>
              <div className="min-h-[15px] truncate text-[10px] text-muted-foreground">
                {(user.roles ?? []).join(", ")}
              </div>
            </div>
          </div>
        )}

        <button
          type="button"
          onClick={() => void signOut()}
          className="flex w-full items-center gap-2 rounded-md px-3 py-2 text-sm text-muted-foreground transition-colors hover:bg-accent hover:text-accent-foreground"
        >
          <LogOut className="h-4 w-4" />
          Sign Out
        </button>
      </div>
    </aside>
  );
}

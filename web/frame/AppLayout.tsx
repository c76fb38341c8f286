import { Outlet } from "react-router";
import { Sidebar } from "./Sidebar";
import { IconSprite } from "../ui/sprite";

// The frame of every signed-in page: it stays mounted while the user moves between
// them, so the sidebar's open groups survive navigation.
export function AppLayout() {
  return (
    <div className="flex h-screen overflow-hidden bg-background text-foreground">
      <IconSprite />
      <Sidebar />
      <main className="min-w-0 flex-1 overflow-auto p-6">
        <Outlet />
      </main>
    </div>
  );
}

import { Navigate, Outlet } from "react-router";
import { ApiProvider } from "../service/api";
import { useAuth } from "./AuthProvider";

// Guard of every page but the sign-in screen. The query cache and procedure client live
// only below it, so a sign-out discards them with every cached answer.
export function RequireAuth() {
  const { user, loading, online, noteReachable } = useAuth();

  if (loading) {
    return (
      <div className="flex h-screen items-center justify-center bg-background text-muted-foreground">
        Loading...
      </div>
    );
  }

  if (user) {
    return (
      <ApiProvider online={online} onReachable={noteReachable}>
        <Outlet />
      </ApiProvider>
    );
  }

  return <Navigate to="/login" replace />;
}

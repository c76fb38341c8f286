import { BrowserRouter, Navigate, Route, Routes } from "react-router";
import { Toaster } from "sonner";
import { CommitPage } from "../commits/CommitPage";
import { CompareCommitsPage } from "../commits/CompareCommitsPage";
import { FactoryFloorPage } from "../floor/FactoryFloorPage";
import { MachinePage } from "../machine/MachinePage";
import { AuthProvider } from "../session/AuthProvider";
import { LoginPage } from "../session/LoginPage";
import { RequireAuth } from "../session/RequireAuth";
import { AppLayout } from "./AppLayout";
import { ThemeProvider } from "./theme";

// The route table. The router ranks routes by specificity, matches without regard to
// letter case, ignores a trailing "/" and percent-decodes parameters.
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/login" element={<LoginPage />} />
      <Route element={<RequireAuth />}>
        <Route element={<AppLayout />}>
          <Route path="/dashboard" element={<FactoryFloorPage />} />
          <Route path="/machines/:id" element={<MachinePage />} />
          <Route path="/commits/:id" element={<CommitPage />} />
          <Route path="/commits/:id/compare" element={<CompareCommitsPage />} />
        </Route>
      </Route>
      <Route path="*" element={<Navigate to="/dashboard" replace />} />
    </Routes>
  );
}

export function App() {
  return (
    <>
      <BrowserRouter>
        <ThemeProvider>
          <AuthProvider>
            <AppRoutes />
          </AuthProvider>
        </ThemeProvider>
      </BrowserRouter>
      {/* Beside the router, so toasts outlive every navigation and a sign-out. The light
          look holds in both themes. */}
      <Toaster
        position="bottom-right"
        richColors
        closeButton
        visibleToasts={3}
        duration={4000}
        theme="light"
      />
    </>
  );
}

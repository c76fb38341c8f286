import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";

export type Theme = "light" | "dark";

export const THEME_STORAGE_KEY = "hf-theme";

interface ThemeContextValue {
  theme: Theme;
  toggle: () => void;
}

// Outside a provider the document stays light and the toggle does nothing.
const ThemeContext = createContext<ThemeContextValue>({ theme: "light", toggle: () => {} });

function applyThemeClass(theme: Theme): void {
  document.documentElement.classList.toggle("dark", theme === "dark");
}

function readStoredTheme(): Theme | null {
  try {
    const stored = window.localStorage.getItem(THEME_STORAGE_KEY);
    return stored === "dark" || stored === "light" ? stored : null;
  } catch {
    return null;
  }
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  // The first drawing is always light; the stored choice is adopted right after it.
  const [theme, setTheme] = useState<Theme>("light");

  useEffect(() => {
    const stored = readStoredTheme();
    if (stored) {
      // Adopted after the first drawing on purpose: that drawing is always light.
      // eslint-disable-next-line react-hooks/set-state-in-effect
      setTheme(stored);
      applyThemeClass(stored);
    }
  }, []);

  const toggle = useCallback(() => {
    setTheme((current) => {
      const next: Theme = current === "light" ? "dark" : "light";
      try {
        window.localStorage.setItem(THEME_STORAGE_KEY, next);
      } catch {
        // Storage refused: the choice still holds for this run.
      }
      applyThemeClass(next);
      return next;
    });
  }, []);

  const value = useMemo(() => ({ theme, toggle }), [theme, toggle]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  return useContext(ThemeContext);
}

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type Dispatch,
  type ReactNode,
  type RefObject,
  type SetStateAction,
} from "react";
import { getToken } from "../service/token";
import { checkService, clearSession, desktopLogin, getTokenExpiry, restoreSession } from "./auth";
import type { User } from "./records";

// The session ends this long before the token's expiry moment.
export const EXPIRY_MARGIN_MS = 300_000;
export const PROBE_INTERVAL_MS = 60_000;

export interface AuthState {
  user: User | null;
  loading: boolean;
  online: boolean;
  login: (email: string, password: string) => Promise<void>;
  logout: () => Promise<void>;
  // What a procedure call learnt of the service while signed in: an answer (true) or
  // none at all (false). Optional for providers that keep no connection state.
  noteReachable?: (reachable: boolean) => void;
}

export const AuthContext = createContext<AuthState | null>(null);

interface SessionState {
  user: User | null;
  loading: boolean;
  online: boolean;
}

const SIGNED_OUT: SessionState = { user: null, loading: false, online: false };

// The connectivity probe: once started, every minute a session check (with the
// token, when one is kept) says whether the service answers.
function useProbe(setSession: Dispatch<SetStateAction<SessionState>>, mounted: RefObject<boolean>) {
  const probeTimer = useRef<ReturnType<typeof setInterval> | null>(null);

  const startProbe = useCallback(() => {
    if (probeTimer.current !== null) clearInterval(probeTimer.current);
    if (!mounted.current) return;
    // eslint-disable-next-line no-restricted-globals -- stopped by the provider's unmount cleanup
    probeTimer.current = setInterval(() => {
      void (async () => {
        let online: boolean;
        try {
          const status = await checkService(await getToken());
          online = status !== 0;
        } catch {
          online = false;
        }
        setSession((current) => (current.online === online ? current : { ...current, online }));
      })();
    }, PROBE_INTERVAL_MS);
  }, [setSession, mounted]);

  const stopProbe = useCallback(() => {
    if (probeTimer.current !== null) {
      clearInterval(probeTimer.current);
      probeTimer.current = null;
    }
  }, []);

  return { startProbe, stopProbe };
}

// The end of the session at its token's expiry moment less the margin.
function useExpiry(setSession: Dispatch<SetStateAction<SessionState>>, mounted: RefObject<boolean>) {
  const expiryTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancelExpiry = useCallback(() => {
    if (expiryTimer.current !== null) {
      clearTimeout(expiryTimer.current);
      expiryTimer.current = null;
    }
  }, []);

  const endSession = useCallback(async () => {
    cancelExpiry();
    await clearSession();
    setSession(SIGNED_OUT);
  }, [cancelExpiry, setSession]);

  // Ends the session without an owner to report to: a clearing failure must not keep
  // a user signed in past the token's life.
  const expire = useCallback(async () => {
    try {
      await endSession();
    } catch (failure) {
      console.error("Failed to clear session", failure);
      setSession(SIGNED_OUT);
    }
  }, [endSession, setSession]);

  // Gives false when the token's moment has already passed and the session was ended.
  const armExpiry = useCallback(
    async (token: string): Promise<boolean> => {
      cancelExpiry();
      const expiry = getTokenExpiry(token);
      if (expiry === null) return true;
      const delay = expiry - Date.now() - EXPIRY_MARGIN_MS;
      if (delay <= 0) {
        await expire();
        return false;
      }
      if (!mounted.current) return true;
      scheduleExpiry(expiryTimer, delay, () => void expire());
      return true;
    },
    [cancelExpiry, expire, mounted],
  );

  return { armExpiry, cancelExpiry, endSession };
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const [session, setSession] = useState<SessionState>({ user: null, loading: true, online: true });
  const restoreStarted = useRef(false);
  const mounted = useRef(false);
  const { armExpiry, cancelExpiry, endSession } = useExpiry(setSession, mounted);
  const { startProbe, stopProbe } = useProbe(setSession, mounted);

  const restore = useCallback(async () => {
    const kept = await restoreSession();
    if (kept.user === null) {
      // No probe without a session: it starts with a sign-in.
      setSession({ user: null, loading: false, online: kept.online });
      return;
    }
    if (await armExpiry(kept.token)) {
      setSession({ user: kept.user, loading: false, online: kept.online });
    }
    startProbe();
  }, [armExpiry, startProbe]);

  useEffect(() => {
    mounted.current = true;
    // Once per document, even when the development double-mount runs effects twice.
    if (!restoreStarted.current) {
      restoreStarted.current = true;
      void restore();
    }
    return () => {
      mounted.current = false;
      cancelExpiry();
      stopProbe();
    };
  }, [restore, cancelExpiry, stopProbe]);

  const login = useCallback(
    async (email: string, password: string) => {
      const user = await desktopLogin(email, password);
      const token = await getToken();
      let alive = true;
      if (token) alive = await armExpiry(token);
      if (alive) setSession({ user, loading: false, online: true });
      startProbe();
    },
    [armExpiry, startProbe],
  );

  const logout = useCallback(() => endSession(), [endSession]);

  // Between two probes a page's own request is the newer word on the connection.
  const noteReachable = useCallback((reachable: boolean) => {
    setSession((current) => (current.user === null || current.online === reachable ? current : { ...current, online: reachable }));
  }, []);

  const value = useMemo<AuthState>(
    () => ({ ...session, login, logout, noteReachable }),
    [session, login, logout, noteReachable],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

// A single setTimeout holds at most about 24.8 days; a token months ahead is waited for in
// steps so that the session still ends at its moment less the margin, not earlier.
const MAX_TIMEOUT_MS = 2_147_483_647;

function scheduleExpiry(
  slot: { current: ReturnType<typeof setTimeout> | null },
  delay: number,
  fire: () => void,
): void {
  const due = Date.now() + delay;
  const step = () => {
    const left = due - Date.now();
    if (left > MAX_TIMEOUT_MS) {
      // eslint-disable-next-line no-restricted-globals -- the slot is cleared by the provider's unmount cleanup
      slot.current = setTimeout(step, MAX_TIMEOUT_MS);
    } else {
      // eslint-disable-next-line no-restricted-globals -- as above
      slot.current = setTimeout(() => {
        slot.current = null;
        fire();
      }, Math.max(0, left));
    }
  };
  step();
}

export function useAuth(): AuthState {
  const value = useContext(AuthContext);
  if (value === null) throw new Error("useAuth must be used within AuthProvider");
  return value;
}

import { useEffect, useState, type FormEvent } from "react";
import { Navigate, useNavigate } from "react-router";
import { ChevronDown, ChevronRight, Server } from "../ui/icons";
import { getApiBaseUrl, setApiBaseUrl } from "../service/address";
import { DEMO_ACCOUNT_EMAILS, DEMO_PASSWORD, DEV_SERVICE_URL } from "../settings";
import { Alert } from "../ui/Alert";
import { Button } from "../ui/Button";
import { controlClass, InputField } from "../ui/Field";
import { Logo } from "../ui/Logo";
import { useAuth } from "./AuthProvider";

// What the email and password fields share.
const CREDENTIAL_FIELD = { required: true, labelLook: "signIn", look: "signIn" } as const;

export function LoginPage() {
  const { user, login } = useAuth();
  const navigate = useNavigate();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [server, setServer] = useState("");
  const [serverOpen, setServerOpen] = useState(false);

  useEffect(() => {
    document.title = "Sign In — harbourFox";
  }, []);

  useEffect(() => {
    let current = true;
    void getApiBaseUrl().then((address) => {
      if (current) setServer(address);
    });
    return () => {
      current = false;
    };
  }, []);

  if (user) return <Navigate to="/dashboard" replace />;

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    setError("");
    setSubmitting(true);
    try {
      const address = server.trim();
      // Stored before the sign-in, open field or not, so it stays even when the sign-in fails.
      if (address !== "") await setApiBaseUrl(address);
      await login(email, password);
      navigate("/dashboard");
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : "Login failed");
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <div className="flex min-h-screen items-center justify-center bg-background">
      <div className="w-full max-w-sm rounded-lg border border-border bg-card p-8 shadow-lg">
        <div className="mb-6 flex flex-col items-center gap-2">
          <Logo size="3.5rem" />
          <h1 className="text-xl font-bold text-card-foreground">harbourFox</h1>
          <p className="text-sm text-muted-foreground">Industrial Change Management</p>
        </div>

        <form className="space-y-4" onSubmit={(event) => void submit(event)}>
          {error && (
            <Alert tone="error" role="alert" className="px-3 py-2">
              {error}
            </Alert>
          )}

          <InputField id="email" label="Email" type="email" autoComplete="email" placeholder="you@company.com" value={email} onValue={setEmail} {...CREDENTIAL_FIELD} />
          <InputField id="password" label="Password" type="password" autoComplete="current-password" placeholder="Enter password" value={password} onValue={setPassword} {...CREDENTIAL_FIELD} />

          <div className="space-y-1">
            <button
              type="button"
              onClick={() => setServerOpen((open) => !open)}
              className="flex items-center gap-1 text-xs text-muted-foreground transition-colors hover:text-foreground"
            >
              {serverOpen ? <ChevronDown className="h-3 w-3" /> : <ChevronRight className="h-3 w-3" />}
              <Server className="h-3 w-3" />
              Server
            </button>
            {serverOpen && (
              <input
                type="url"
                aria-label="Server"
                placeholder={DEV_SERVICE_URL}
                value={server}
                onChange={(event) => setServer(event.target.value)}
                className={controlClass("signInSmall")}
              />
            )}
          </div>

          <Button type="submit" strong disabled={submitting} className="w-full transition-colors">
            {submitting ? "Signing in..." : "Sign In"}
          </Button>
        </form>

        <div className="mt-6 rounded-md border border-dashed border-border p-3">
          <p className="text-[10px] font-medium text-muted-foreground">Demo Credentials</p>
          <div className="mt-1 font-mono text-[11px] text-muted-foreground">
            {DEMO_ACCOUNT_EMAILS.map((address) => (
              <div key={address}>{address}</div>
            ))}
          </div>
          <p className="mt-1 text-[10px] text-muted-foreground">
            Password: <span className="text-foreground">{DEMO_PASSWORD}</span>
          </p>
        </div>
      </div>
    </div>
  );
}

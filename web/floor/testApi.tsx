// Test support: an `api` with the real one's call shape on a real query cache, whose
// procedures are answered by per-test handlers. Calls and invalidations are logged.
import type { ReactNode } from "react";
import { QueryClient, QueryClientProvider, useMutation, useQuery } from "@tanstack/react-query";

type Handler = (input: unknown) => unknown;

export interface TestService {
  handlers: Record<string, Handler>;
  calls: { path: string; input: unknown }[];
  invalidations: string[];
  client: QueryClient;
}

export function createTestService(handlers: Record<string, Handler> = {}): TestService {
  return {
    handlers,
    calls: [],
    invalidations: [],
    client: new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } }),
  };
}

let current: TestService | null = null;

async function call(path: string, input: unknown): Promise<unknown> {
  const service = current!;
  service.calls.push({ path, input });
  const handler = service.handlers[path];
  if (!handler) throw new Error(`no handler for ${path}`);
  return handler(input);
}

function procedure(router: string, name: string) {
  const path = `${router}.${name}`;
  return {
    useQuery: (input?: unknown, options: Record<string, unknown> = {}) =>
      useQuery({ queryKey: [router, name], queryFn: () => call(path, input), ...options }),
    useMutation: (options: Record<string, unknown> = {}) =>
      useMutation({ mutationFn: (input: unknown) => call(path, input), ...options }),
  };
}

const nested = <T,>(make: (key: string) => T) => new Proxy({}, { get: (_t, key: string) => make(key) });

export const testApi = new Proxy(
  {
    useUtils: () =>
      nested((router) =>
        nested((name) => ({
          invalidate: () => {
            current!.invalidations.push(`${router}.${name}`);
            return current!.client.invalidateQueries({ queryKey: [router, name] });
          },
        })),
      ),
  } as Record<string, unknown>,
  { get: (target, key: string) => (key in target ? target[key] : nested((name) => procedure(key, name))) },
) as any; // eslint-disable-line @typescript-eslint/no-explicit-any

export function TestApiProvider({ service, children }: { service: TestService; children: ReactNode }) {
  current = service;
  return <QueryClientProvider client={service.client}>{children}</QueryClientProvider>;
}

// Test support: an `api` with the real one's call shape, running on a real query cache,
// whose procedures are answered by per-test handlers. Calls and invalidations are logged
// so tests can see what was sent and what was marked stale.
//
// Use it in a test file with
//   vi.mock("../service/api", async () => ({ api: (await import("../testing/testApi")).testApi }));
import type { ReactNode } from "react";
import { QueryClient, QueryClientProvider, useMutation, useQuery } from "@tanstack/react-query";

type Handler = (input: unknown) => unknown;

export interface TestService {
  handlers: Record<string, Handler>;
  calls: { path: string; input: unknown }[];
  invalidations: { path: string; input: unknown }[];
  client: QueryClient;
}

export function createTestService(handlers: Record<string, Handler> = {}): TestService {
  return {
    handlers,
    calls: [],
    invalidations: [],
    client: new QueryClient({
      defaultOptions: { queries: { retry: false, staleTime: 30_000 }, mutations: { retry: false } },
    }),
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

// The cache matches keys partially, so invalidating with an input reaches the entries whose
// input holds its members, as the real api does.
const keyOf = (router: string, name: string, input: unknown) =>
  input === undefined ? [router, name] : [router, name, input];

function procedure(router: string, name: string) {
  const path = `${router}.${name}`;
  return {
    useQuery: (input?: unknown, options: Record<string, unknown> = {}) =>
      useQuery({ queryKey: keyOf(router, name, input), queryFn: () => call(path, input), ...options }),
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
          invalidate: (input?: unknown) => {
            current!.invalidations.push({ path: `${router}.${name}`, input });
            return current!.client.invalidateQueries({ queryKey: keyOf(router, name, input) });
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

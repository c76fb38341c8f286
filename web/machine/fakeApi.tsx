// Test support: an `api` with the same call shape as the real one, running on a
// real query cache, whose procedures are answered by per-test handlers.
import type { ReactNode } from "react";
import { QueryClient, QueryClientProvider, useMutation, useQuery } from "@tanstack/react-query";

type Handler = (input: unknown) => unknown;

export interface FakeService {
  handlers: Record<string, Handler>;
  calls: { path: string; input: unknown }[];
  client: QueryClient;
}

export function createFakeService(handlers: Record<string, Handler> = {}): FakeService {
  return {
    handlers,
    calls: [],
    client: new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: 30_000 } } }),
  };
}

let current: FakeService | null = null;

export function useFakeService(service: FakeService): void {
  current = service;
}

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
      useQuery({
        queryKey: input === undefined ? [router, name] : [router, name, input],
        queryFn: () => call(path, input),
        ...options,
      }),
    useMutation: (options: Record<string, unknown> = {}) =>
      useMutation({ mutationFn: (input: unknown) => call(path, input), ...options }),
  };
}

function routerProxy(router: string) {
  return new Proxy({}, { get: (_t, name: string) => procedure(router, name) });
}

export const fakeApi = new Proxy(
  {
    useUtils: () =>
      new Proxy(
        {},
        {
          get: (_t, router: string) =>
            new Proxy(
              {},
              {
                get: (_t2, name: string) => ({
                  invalidate: () => current!.client.invalidateQueries({ queryKey: [router, name] }),
                }),
              },
            ),
        },
      ),
  } as Record<string, unknown>,
  { get: (target, key: string) => (key in target ? target[key] : routerProxy(key)) },
) as any;

export function FakeApiProvider({ service, children }: { service: FakeService; children: ReactNode }) {
  useFakeService(service);
  return <QueryClientProvider client={service.client}>{children}</QueryClientProvider>;
}

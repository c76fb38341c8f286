// Test support: the real `api` (its hooks, query keys and invalidation) over a fake
// transport link whose procedures are answered by per-test handlers. Answers and
// failures travel as the real link delivers them: answers through the typed JSON
// codec, failures as RpcClientError. Calls are logged, and so is every cache entry
// that was marked stale, by the procedure path and input of its real key.
import { useState, type ReactNode } from "react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { api, QUERY_DEFAULTS } from "../service/api";
import { RpcClientError, type Link } from "../service/batchLink";
import { TypedJson } from "../service/typedJson";

type Handler = (input: unknown) => unknown;

export interface FakeService {
  handlers: Record<string, Handler>;
  calls: { path: string; input: unknown }[];
  invalidations: { path: string; input: unknown }[];
  client: QueryClient;
}

function fakeLink(service: FakeService): Link {
  return {
    async issue<T>(_kind: string, path: string, input: unknown): Promise<T> {
      service.calls.push({ path, input });
      const handler = service.handlers[path];
      try {
        if (!handler) throw new Error(`no handler for ${path}`);
        return TypedJson.decode<T>(TypedJson.encode(await handler(input)));
      } catch (failure) {
        throw RpcClientError.from(failure);
      }
    },
  };
}

export function createFakeService(handlers: Record<string, Handler> = {}): FakeService {
  const service: FakeService = {
    handlers,
    calls: [],
    invalidations: [],
    // The program's cache settings, without the retry that only slows failures down here.
    client: new QueryClient({
      defaultOptions: { queries: { ...QUERY_DEFAULTS, retry: false }, mutations: { retry: false } },
    }),
  };
  service.client.getQueryCache().subscribe((event) => {
    if (event.type !== "updated" || event.action.type !== "invalidate") return;
    const [segments, rest] = event.query.queryKey as [string[], { input?: unknown } | undefined];
    service.invalidations.push({ path: segments.join("."), input: rest?.input });
  });
  return service;
}

export function FakeServiceProvider({ service, children }: { service: FakeService; children: ReactNode }) {
  // One client for the provider's life, as the application keeps one.
  const [client] = useState(() => api.createClient({ links: [fakeLink(service)] }));
  return (
    <QueryClientProvider client={service.client}>
      <api.Provider client={client} queryClient={service.client}>
        {children}
      </api.Provider>
    </QueryClientProvider>
  );
}

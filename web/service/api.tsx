// The procedure hooks: pages call `api.<router>.<procedure>.useQuery(...)` and the
// like. The cache and the client behind them live in ApiProvider, which exists only
// while a user is signed in, so every sign-in starts with an empty cache.
import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import {
  MutationCache,
  QueryCache,
  QueryClient,
  QueryClientProvider,
  useMutation as useTanstackMutation,
  useQuery as useTanstackQuery,
  type QueryKey,
  type UseMutationOptions,
  type UseMutationResult,
  type UseQueryOptions,
  type UseQueryResult,
} from "@tanstack/react-query";
import { getApiBaseUrlSync } from "./address";
import { batchLink, RpcClientError, type Link } from "./batchLink";
import { isStallFailure, serviceFetch } from "./fetch";
import { isUnreachable } from "./messageOf";
import { PROCEDURE_KINDS, type Procedure, type Procedures } from "./procedures";
import { bearerHeader } from "./request";
import { getToken } from "./token";
import { TypedJson } from "./typedJson";

export interface ProcedureClient {
  query<T = unknown>(path: string, input: unknown): Promise<T>;
  mutation<T = unknown>(path: string, input: unknown): Promise<T>;
}

export type QueryHookOptions<O> = Omit<UseQueryOptions<O, RpcClientError, O, QueryKey>, "queryKey" | "queryFn">;
export type MutationHookOptions<I, O> = Omit<UseMutationOptions<O, RpcClientError, I>, "mutationFn" | "mutationKey">;

interface QueryHooks<I, O> {
  useQuery(input: I, options?: QueryHookOptions<O>): UseQueryResult<O, RpcClientError>;
}

interface MutationHooks<I, O> {
  useMutation(options?: MutationHookOptions<I, O>): UseMutationResult<O, RpcClientError, I>;
}

type Hooks<P> =
  P extends Procedure<"query", infer I, infer O> ? QueryHooks<I, O> : P extends Procedure<"mutation", infer I, infer O> ? MutationHooks<I, O> : never;

type InvalidateInput<I> = [I] extends [void] ? undefined : Partial<I>;

interface UtilsEntry<I> {
  // Without input: every cached answer of the procedure; with one: those whose input holds its members.
  invalidate(input?: InvalidateInput<I>): Promise<void>;
}

export type ApiUtils = {
  [R in keyof Procedures]: {
    [P in keyof Procedures[R]]: Procedures[R][P] extends Procedure<"query", infer I, unknown> ? UtilsEntry<I> : never;
  };
};

interface ApiState {
  client: ProcedureClient;
  queryClient: QueryClient;
}

export type Api = {
  [R in keyof Procedures]: { [P in keyof Procedures[R]]: Hooks<Procedures[R][P]> };
} & {
  useUtils(): ApiUtils;
  Provider(props: { client: ProcedureClient; queryClient: QueryClient; children?: ReactNode }): ReactNode;
  createClient(options: { links: Link[] }): ProcedureClient;
};

const ApiContext = createContext<ApiState | null>(null);

function useApiState(): ApiState {
  const state = useContext(ApiContext);
  if (!state) throw new Error("api is used outside ApiProvider");
  return state;
}

function queryKey(path: string, input: unknown): QueryKey {
  const segments = path.split(".");
  return input === undefined ? [segments, { type: "query" }] : [segments, { input, type: "query" }];
}

function procedureHooks(path: string, kind: "query" | "mutation") {
  if (kind === "query") {
    return {
      useQuery(input: unknown, options?: QueryHookOptions<unknown>) {
        const { client, queryClient } = useApiState();
        return useTanstackQuery(
          {
            ...options,
            queryKey: queryKey(path, input),
            queryFn: () => client.query(path, input),
          },
          queryClient,
        );
      },
    };
  }
  return {
    useMutation(options?: MutationHookOptions<unknown, unknown>) {
      const { client, queryClient } = useApiState();
      return useTanstackMutation(
        {
          ...options,
          mutationFn: (input: unknown) => client.mutation(path, input),
        },
        queryClient,
      );
    },
  };
}

function createUtils(queryClient: QueryClient): ApiUtils {
  const utils: Record<string, Record<string, UtilsEntry<unknown>>> = {};
  for (const [router, procedures] of Object.entries(PROCEDURE_KINDS)) {
    utils[router] = {};
    for (const name of Object.keys(procedures)) {
      const segments = [router, name];
      utils[router][name] = {
        invalidate: (input?: unknown) =>
          queryClient.invalidateQueries({
            // Partial matching of the key: an input matches entries whose input holds its members.
            queryKey: input === undefined ? [segments] : [segments, { input, type: "query" }],
          }),
      };
    }
  }
  return utils as unknown as ApiUtils;
}

function createClient({ links }: { links: Link[] }): ProcedureClient {
  const [link] = links;
  return {
    query: (path, input) => link.issue("query", path, input),
    mutation: (path, input) => link.issue("mutation", path, input),
  };
}

function Provider({ client, queryClient, children }: { client: ProcedureClient; queryClient: QueryClient; children?: ReactNode }) {
  const [state] = useState<ApiState>(() => ({ client, queryClient }));
  return <ApiContext.Provider value={state}>{children}</ApiContext.Provider>;
}

function buildApi(): Api {
  const api: Record<string, unknown> = {
    useUtils(): ApiUtils {
      const { queryClient } = useApiState();
      const [utils] = useState(() => createUtils(queryClient));
      return utils;
    },
    Provider,
    createClient,
  };
  for (const [router, procedures] of Object.entries(PROCEDURE_KINDS)) {
    const hooks: Record<string, unknown> = {};
    for (const [name, kind] of Object.entries(procedures as Record<string, "query" | "mutation">)) {
      hooks[name] = procedureHooks(`${router}.${name}`, kind);
    }
    api[router] = hooks;
  }
  return api as Api;
}

export const api: Api = buildApi();

export const QUERY_DEFAULTS = {
  staleTime: 30_000,
  gcTime: 300_000,
  // An "UNAUTHORIZED" answer will not change by asking again, and a service that stayed
  // silent for the whole stall limit would only keep the screen loading that long again;
  // anything else gets one more try.
  retry: (failureCount: number, error: unknown) => {
    if ((error as RpcClientError | undefined)?.data?.code === "UNAUTHORIZED") return false;
    if (isStallFailure(error)) return false;
    return failureCount < 1;
  },
} as const;

// `onReachable` hears of every answered query (true) and of every call that got no
// answer from the service (false).
export function createQueryClient(onReachable?: (reachable: boolean) => void): QueryClient {
  const failed = (error: unknown) => {
    if (isUnreachable(error)) onReachable?.(false);
  };
  return new QueryClient({
    defaultOptions: { queries: { ...QUERY_DEFAULTS } },
    queryCache: new QueryCache({ onSuccess: () => onReachable?.(true), onError: failed }),
    mutationCache: new MutationCache({ onError: failed }),
  });
}

function createProcedureClient(): ProcedureClient {
  return api.createClient({
    links: [
      batchLink({
        url: `${getApiBaseUrlSync()}/api/trpc`,
        fetch: serviceFetch,
        codec: TypedJson,
        headers: async () => bearerHeader(await getToken()),
      }),
    ],
  });
}

// The cache retries a failure only once, so answers that failed while the service was
// away would stay failed for good; the connectivity probe coming back fetches them again.
function useRefetchFailedOnReconnect(queryClient: QueryClient, online: boolean) {
  const wasOnline = useRef(online);
  useEffect(() => {
    if (online && !wasOnline.current) {
      void queryClient.invalidateQueries({ predicate: (query) => query.state.status === "error" });
    }
    wasOnline.current = online;
  }, [online, queryClient]);
}

// Mounted by the route guard while a user is signed in; `online` is the connectivity probe's verdict.
// `onReachable` keeps the connection state in step with what the calls learn: a call
// that reached no service shows the client offline at once, and an answer brings it
// back, which also fetches the failed answers again.
export function ApiProvider({
  online = true,
  onReachable,
  children,
}: {
  online?: boolean;
  onReachable?: (reachable: boolean) => void;
  children?: ReactNode;
}) {
  const reachable = useRef(onReachable);
  useEffect(() => {
    reachable.current = onReachable;
  }, [onReachable]);
  // The ref is read when a query settles, never while this renders.
  // eslint-disable-next-line react-hooks/refs
  const [state] = useState<ApiState>(() => ({
    queryClient: createQueryClient((answered) => reachable.current?.(answered)),
    client: createProcedureClient(),
  }));
  useRefetchFailedOnReconnect(state.queryClient, online);
  return (
    <QueryClientProvider client={state.queryClient}>
      <api.Provider client={state.client} queryClient={state.queryClient}>
        {children}
      </api.Provider>
    </QueryClientProvider>
  );
}

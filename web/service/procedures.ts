// Every procedure of the service that the client calls, by router and name, with
// its kind, its input and its answer. `api` is typed from this one table.
import type {
  BlobContent,
  ChangeRequest,
  CheckinResult,
  CommitDetail,
  CommitList,
  CompareResult,
  Component,
  DeviceKind,
  ImportTarget,
  Machine,
  Plant,
  RestoreResult,
  Reviewer,
  SemanticDiffResult,
  WorkingFile,
} from "./records";

export type ProcedureKind = "query" | "mutation";

export interface Procedure<K extends ProcedureKind, I, O> {
  kind: K;
  input: I;
  output: O;
}

type Query<I, O> = Procedure<"query", I, O>;
type Mutation<I, O> = Procedure<"mutation", I, O>;

// Answers the client does not read.
type Unread = unknown;

export interface Procedures {
  catalog: {
    listPlants: Query<void, Plant[]>;
    listMachines: Query<void, Machine[]>;
    // Nothing when the machine does not exist.
    getMachine: Query<{ id: string }, Machine | null>;
    listReviewers: Query<{ excludeUserId: string }, Reviewer[]>;
    importDemoData: Mutation<void, Unread>;
    createImportTarget: Mutation<{ machineName: string; deviceKind: DeviceKind }, ImportTarget>;
  };
  component: {
    list: Query<void, Component[]>;
    checkout: Mutation<{ componentId: string }, Unread>;
    checkin: Mutation<
      {
        componentId: string;
        message: string;
        crId: string;
        // Always present; an absent value travels annotated.
        reviewerId: string | undefined;
        files: WorkingFile[] | undefined;
      },
      CheckinResult
    >;
  };
  cr: {
    listByMachine: Query<{ machineId: string; activeOnly: boolean }, ChangeRequest[]>;
  };
  commit: {
    // `kind` is left out, not sent absent, when no kind filter is chosen.
    listByMachine: Query<{ machineId: string; limit: number; kind?: string }, CommitList>;
    // Nothing when the commit does not exist.
    get: Query<{ id: string }, CommitDetail | null>;
    acknowledgeDrift: Mutation<{ commitId: string; reason: string }, Unread>;
    restore: Mutation<{ commitId: string; crId: string }, RestoreResult>;
    compare: Query<{ fromId: string; toId: string }, CompareResult>;
    getSemanticDiff: Query<
      { oldSha: string | null | undefined; newSha: string | null | undefined; path: string },
      SemanticDiffResult
    >;
    getBlobContent: Query<{ sha: string }, BlobContent>;
  };
}

export type ProcedureKinds = {
  [R in keyof Procedures]: { [P in keyof Procedures[R]]: Procedures[R][P] extends Procedure<infer K, unknown, unknown> ? K : never };
};

// The same table at run time, from which `api` is built.
export const PROCEDURE_KINDS: ProcedureKinds = {
  catalog: {
    listPlants: "query",
    listMachines: "query",
    getMachine: "query",
    listReviewers: "query",
    importDemoData: "mutation",
    createImportTarget: "mutation",
  },
  component: {
    list: "query",
    checkout: "mutation",
    checkin: "mutation",
  },
  cr: {
    listByMachine: "query",
  },
  commit: {
    listByMachine: "query",
    get: "query",
    acknowledgeDrift: "mutation",
    restore: "mutation",
    compare: "query",
    getSemanticDiff: "query",
    getBlobContent: "query",
  },
};

// The typed JSON envelope: plain JSON in `json`, plus annotations by path in
// `meta` so that dates, absent values, big integers, collections and shared
// objects survive the trip to the service and back. The service speaks the same
// format, so the member order and the path escaping below are part of the wire.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

// A leaf annotation is a name or a compound name such as ["typed-array", "Uint8Array"].
export type AnnotationName = string | [string, string];
// [name] or [name, entries] for a converted value; an object of entries otherwise.
export type AnnotationTree = [AnnotationName] | [AnnotationName, AnnotationEntries] | AnnotationEntries;
export interface AnnotationEntries {
  [path: string]: AnnotationTree;
}

export type IdentityTable = [string[]] | [string[], Record<string, string[]>] | Record<string, string[]>;

export interface EnvelopeMeta {
  values?: AnnotationTree;
  referentialEqualities?: IdentityTable;
  v?: number;
}

export interface Envelope {
  // Holds plain JSON, except that objects JSON writing handles itself (an
  // invalid date, instances of other classes) are left for it to write.
  json: unknown;
  meta?: EnvelopeMeta;
}

const PATH_VERSION = 1;

const TYPED_ARRAYS = {
  Int8Array,
  Uint8Array,
  Uint8ClampedArray,
  Int16Array,
  Uint16Array,
  Int32Array,
  Uint32Array,
  Float32Array,
  Float64Array,
} as const;
type TypedArrayName = keyof typeof TYPED_ARRAYS;

function isTypedArrayName(name: unknown): name is TypedArrayName {
  return typeof name === "string" && Object.prototype.hasOwnProperty.call(TYPED_ARRAYS, name);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object") return false;
  if (Object.prototype.toString.call(value) !== "[object Object]") return false;
  const proto = Object.getPrototypeOf(value);
  // Object.prototype of any realm (test environments mix realms).
  return proto === null || Object.getPrototypeOf(proto) === null;
}

function isObjectLike(value: unknown): value is object {
  return (typeof value === "object" && value !== null) || typeof value === "function";
}

function typedArrayName(value: unknown): TypedArrayName | undefined {
  if (!ArrayBuffer.isView(value) || value instanceof DataView) return undefined;
  const name = Object.prototype.toString.call(value).slice(8, -1);
  return isTypedArrayName(name) ? name : undefined;
}

// ---- paths ----------------------------------------------------------------

export function escapeKey(key: string): string {
  return key.replace(/\\/g, "\\\\").replace(/\./g, "\\.");
}

export function stringifyPath(path: readonly string[]): string {
  return path.map(escapeKey).join(".");
}

export function parsePath(text: string, version: number): string[] {
  const keys: string[] = [];
  let segment = "";
  for (let i = 0; i < text.length; i++) {
    const char = text[i];
    if (char === "\\") {
      const next = text[i + 1];
      if (version >= 1) {
        if (next === "\\" || next === ".") {
          segment += next;
          i++;
          continue;
        }
        throw new Error("invalid path");
      }
      if (next === ".") {
        segment += ".";
        i++;
        continue;
      }
      segment += char;
      continue;
    }
    if (char === ".") {
      keys.push(segment);
      segment = "";
      continue;
    }
    segment += char;
  }
  keys.push(segment);
  return keys;
}

const FORBIDDEN_PATH_KEYS = ["__proto__", "prototype", "constructor"];

function checkPath(path: readonly string[]): void {
  for (const key of path) {
    if (FORBIDDEN_PATH_KEYS.includes(key)) throw new Error(`${key} is not allowed as a property`);
  }
}

// ---- encoding -------------------------------------------------------------

interface Walked {
  json: unknown;
  tree?: [AnnotationName] | [AnnotationName, AnnotationEntries] | AnnotationEntries;
}

interface Converted {
  name: AnnotationName;
  plain: unknown;
  // Containers whose plain form is walked member by member.
  container: boolean;
}

// The conversion of a value that plain JSON cannot carry, or undefined.
function convert(value: unknown): Converted | undefined {
  if (value === undefined) return { name: "undefined", plain: null, container: false };
  if (typeof value === "bigint") return { name: "bigint", plain: value.toString(), container: false };
  if (typeof value === "number") {
    if (Number.isNaN(value)) return { name: "number", plain: "NaN", container: false };
    if (value === Infinity) return { name: "number", plain: "Infinity", container: false };
    if (value === -Infinity) return { name: "number", plain: "-Infinity", container: false };
    if (Object.is(value, -0)) return { name: "number", plain: "-0", container: false };
    return undefined;
  }
  if (!isObjectLike(value)) return undefined;
  if (value instanceof Date) {
    if (Number.isNaN(value.getTime())) return undefined;
    return { name: "Date", plain: value.toISOString(), container: false };
  }
  if (value instanceof RegExp) return { name: "regexp", plain: String(value), container: false };
  if (typeof URL !== "undefined" && value instanceof URL) return { name: "URL", plain: value.href, container: false };
  const arrayName = typedArrayName(value);
  if (arrayName) {
    return {
      name: ["typed-array", arrayName],
      plain: Array.from(value as unknown as ArrayLike<number>),
      container: false,
    };
  }
  if (value instanceof Set) return { name: "set", plain: Array.from(value), container: true };
  if (value instanceof Map) return { name: "map", plain: Array.from(value.entries()), container: true };
  if (value instanceof Error) {
    const plain: Record<string, unknown> = { name: value.name, message: value.message };
    if ("cause" in value) plain.cause = value.cause;
    return { name: "Error", plain, container: true };
  }
  return undefined;
}

function isEmpty(entries: AnnotationEntries): boolean {
  return Object.keys(entries).length === 0;
}

class Encoder {
  // Every object with each path at which it was met, in the order first met.
  readonly identities = new Map<object, string[][]>();
  private readonly done = new Map<object, Walked>();

  walk(value: unknown, path: string[], inProgress: Set<object>): Walked {
    const tracked = isObjectLike(value);
    if (tracked) {
      const paths = this.identities.get(value);
      if (paths) paths.push(path);
      else this.identities.set(value, [path]);
      if (inProgress.has(value)) return { json: null };
      // Met again elsewhere: written again in full, annotations included.
      const seen = this.done.get(value);
      if (seen) return seen;
    }

    const converted = convert(value);
    let result: Walked;
    if (converted && !converted.container) {
      result = { json: converted.plain, tree: [converted.name] };
    } else {
      const plain = converted ? converted.plain : value;
      if (Array.isArray(plain) || isPlainObject(plain)) {
        if (tracked) inProgress.add(value);
        const entries: AnnotationEntries = {};
        const json: unknown = Array.isArray(plain) ? [] : {};
        for (const key of Object.keys(plain)) {
          if (key === "__proto__" || key === "constructor" || key === "prototype") {
            throw new Error(
              `Detected property ${key}. This is a prototype pollution risk, please remove it from your object.`,
            );
          }
          const member = this.walk((plain as Record<string, unknown>)[key], [...path, key], inProgress);
          (json as Record<string, unknown>)[key] = member.json;
          const escaped = escapeKey(key);
          if (Array.isArray(member.tree)) {
            entries[escaped] = member.tree;
          } else if (member.tree) {
            for (const [inner, tree] of Object.entries(member.tree)) entries[`${escaped}.${inner}`] = tree;
          }
        }
        if (tracked) inProgress.delete(value);
        if (converted) {
          result = { json, tree: isEmpty(entries) ? [converted.name] : [converted.name, entries] };
        } else {
          result = isEmpty(entries) ? { json } : { json, tree: entries };
        }
      } else {
        result = { json: value };
      }
    }
    if (tracked) this.done.set(value, result);
    return result;
  }

  identityTable(): IdentityTable | undefined {
    let rootList: string[] | undefined;
    const entries: Record<string, string[]> = {};
    for (const paths of this.identities.values()) {
      if (paths.length < 2) continue;
      // Array.prototype.sort is stable, so the first met wins among equal lengths.
      const sorted = [...paths].sort((a, b) => a.length - b.length);
      const [representative, ...others] = sorted;
      const texts = others.map(stringifyPath);
      if (representative.length === 0) rootList = texts;
      else entries[stringifyPath(representative)] = texts;
    }
    if (rootList) return Object.keys(entries).length === 0 ? [rootList] : [rootList, entries];
    return Object.keys(entries).length === 0 ? undefined : entries;
  }
}

export function encode(value: unknown): Envelope {
  const encoder = new Encoder();
  const walked = encoder.walk(value, [], new Set());
  const identities = encoder.identityTable();
  const envelope: Envelope = { json: walked.json };
  if (walked.tree || identities) {
    const meta: EnvelopeMeta = {};
    if (walked.tree) meta.values = walked.tree;
    if (identities) meta.referentialEqualities = identities;
    meta.v = PATH_VERSION;
    envelope.meta = meta;
  }
  return envelope;
}

// ---- decoding -------------------------------------------------------------

function copyJson(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(copyJson);
  if (isPlainObject(value)) {
    const copy: Record<string, unknown> = {};
    for (const key of Object.keys(value)) {
      if (key === "__proto__") continue;
      copy[key] = copyJson(value[key]);
    }
    return copy;
  }
  return value;
}

function rebuild(name: unknown, plain: unknown): unknown {
  if (Array.isArray(name)) {
    const [kind, argument] = name as unknown[];
    if (kind === "typed-array") {
      if (!isTypedArrayName(argument)) throw new Error(`Unknown typed array: ${String(argument)}`);
      return new TYPED_ARRAYS[argument](plain as number[]);
    }
    if (kind === "class") throw new Error(`Unknown class: ${String(argument)}`);
    if (kind === "symbol") throw new Error(`Unknown symbol: ${String(argument)}`);
    if (kind === "custom") throw new Error(`Unknown custom type: ${String(argument)}`);
    throw new Error(`Unknown transformation: ${String(kind)}`);
  }
  switch (name) {
    case "undefined":
      return undefined;
    case "bigint":
      return BigInt(plain as string);
    case "Date":
      return new Date(plain as string);
    case "Error": {
      const form = plain as Record<string, unknown>;
      const error = new Error(form.message as string);
      if ("cause" in form) (error as { cause?: unknown }).cause = form.cause;
      if ("name" in form) error.name = form.name as string;
      if ("stack" in form) error.stack = form.stack as string;
      return error;
    }
    case "regexp": {
      const text = plain as string;
      const end = text.lastIndexOf("/");
      return new RegExp(text.slice(1, end), text.slice(end + 1));
    }
    case "set":
      return new Set(plain as unknown[]);
    case "map":
      return new Map(plain as [unknown, unknown][]);
    case "number":
      return Number(plain);
    case "URL":
      return new URL(plain as string);
    default:
      throw new Error(`Unknown transformation: ${String(name)}`);
  }
}

function mapEntryPart(path: readonly string[], at: number): 0 | 1 {
  const part = path[at + 1];
  if (part !== "0" && part !== "1") throw new Error("invalid path");
  return part === "0" ? 0 : 1;
}

function getDeep(root: unknown, path: readonly string[]): unknown {
  checkPath(path);
  let current = root;
  for (let i = 0; i < path.length; i++) {
    const key = path[i];
    if (current instanceof Set) {
      current = Array.from(current)[Number(key)];
    } else if (current instanceof Map) {
      const entry = Array.from(current.entries())[Number(key)];
      current = entry?.[mapEntryPart(path, i)];
      i++;
    } else {
      current = (current as Record<string, unknown>)[key];
    }
  }
  return current;
}

// Replaces the value at `path` by mapper(old value) and gives the (possibly new) root.
function setDeep(root: unknown, path: readonly string[], mapper: (old: unknown) => unknown): unknown {
  checkPath(path);
  if (path.length === 0) return mapper(root);
  let parent = root;
  let i = 0;
  // Walk to the container that holds the last step (a map step takes two keys).
  for (;;) {
    const remaining = parent instanceof Map ? 2 : 1;
    if (path.length - i <= remaining) break;
    parent = getDeep(parent, parent instanceof Map ? path.slice(i, i + 2) : [path[i]]);
    i += remaining;
  }
  const key = path[i];
  if (parent instanceof Set) {
    const members = Array.from(parent);
    const index = Number(key);
    members[index] = mapper(members[index]);
    parent.clear();
    for (const member of members) parent.add(member);
  } else if (parent instanceof Map) {
    const entries = Array.from(parent.entries());
    const index = Number(key);
    const part = mapEntryPart(path, i);
    const entry = entries[index];
    if (!entry) throw new Error("invalid path");
    entry[part] = mapper(entry[part]);
    // Rebuilt in place so that a re-keyed entry keeps its position.
    parent.clear();
    for (const [k, v] of entries) parent.set(k, v);
  } else {
    const container = parent as Record<string, unknown>;
    container[key] = mapper(container[key]);
  }
  return root;
}

function walkTree(
  tree: unknown,
  path: string[],
  version: number,
  visit: (name: unknown, path: string[]) => void,
): void {
  if (Array.isArray(tree)) {
    const [name, entries] = tree as [unknown, unknown];
    if (isPlainObject(entries)) {
      for (const [key, inner] of Object.entries(entries)) walkTree(inner, [...path, ...parsePath(key, version)], version, visit);
    }
    visit(name, path);
    return;
  }
  if (isPlainObject(tree)) {
    for (const [key, inner] of Object.entries(tree)) walkTree(inner, [...path, ...parsePath(key, version)], version, visit);
  }
}

export function decode<T = unknown>(envelope: Envelope): T {
  let result = copyJson(envelope.json);
  const meta = envelope.meta;
  if (!meta) return result as T;
  const version = typeof meta.v === "number" ? meta.v : 0;

  if (meta.values !== undefined) {
    walkTree(meta.values, [], version, (name, path) => {
      result = setDeep(result, path, (plain) => rebuild(name, plain));
    });
  }

  const identities = meta.referentialEqualities;
  if (identities !== undefined) {
    // Every place to point at a shared object, with where that object is found.
    const links: { target: string[]; source: string[] | null }[] = [];
    const addEntries = (entries: unknown) => {
      if (!isPlainObject(entries)) return;
      for (const [representative, others] of Object.entries(entries)) {
        const source = parsePath(representative, version);
        for (const other of others as string[]) links.push({ target: parsePath(other, version), source });
      }
    };
    if (Array.isArray(identities)) {
      const [rootList, entries] = identities as [string[], unknown];
      for (const other of rootList) links.push({ target: parsePath(other, version), source: null });
      addEntries(entries);
    } else {
      addEntries(identities);
    }
    // Shallow places first: replacing a place later would drop the links already
    // made below it (a shared object that also closes a cycle).
    links.sort((a, b) => a.target.length - b.target.length);
    for (const { target, source } of links) {
      const shared = source === null ? result : getDeep(result, source);
      result = setDeep(result, target, () => shared);
    }
  }
  return result as T;
}

export const TypedJson = { encode, decode };
export type TypedJsonCodec = typeof TypedJson;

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
  if (!text.includes("\\")) return text.split(".");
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
//
// The envelope comes from outside, so the decoder treats every path as data: a
// step goes only to an own member of a plain object or error, to an existing
// position of an array, or to a member of a set or an entry of a map. Nothing
// inherited is ever read or written (a path such as "toString.call" would
// otherwise reach the program's built-ins), and no step can make a container
// grow. Every annotation is rebuilt only from the plain form its writer makes,
// so each place is rebuilt at most once and decoding costs what the envelope
// is long.

function invalidPath(): Error {
  return new Error("invalid path");
}

// A text path of the envelope as keys.
function readPath(text: unknown, version: number): string[] {
  if (typeof text !== "string") throw invalidPath();
  const path = parsePath(text, version);
  checkPath(path);
  return path;
}

function readList(list: unknown): unknown[] {
  if (!Array.isArray(list)) throw invalidPath();
  return list;
}

const INDEX = /^(?:0|[1-9][0-9]*)$/;

// The position that `key` names among `size` members.
function position(key: string, size: number): number {
  if (!INDEX.test(key)) throw invalidPath();
  const index = Number(key);
  if (index >= size) throw invalidPath();
  return index;
}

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

function plainForm<T>(label: string, plain: unknown, fits: (plain: unknown) => plain is T): T {
  if (!fits(plain)) throw new Error(`Cannot rebuild ${label} from its plain form`);
  return plain;
}

const isText = (plain: unknown): plain is string => typeof plain === "string";
const isList = (plain: unknown): plain is unknown[] => Array.isArray(plain);

function rebuild(name: unknown, plain: unknown): unknown {
  if (Array.isArray(name)) {
    const [kind, argument] = name as unknown[];
    if (kind === "typed-array") {
      if (!isTypedArrayName(argument)) throw new Error(`Unknown typed array: ${String(argument)}`);
      // Only a list: a number would be taken as a length to allocate.
      return new TYPED_ARRAYS[argument](plainForm(argument, plain, isList) as number[]);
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
      return BigInt(plainForm(name, plain, isText));
    case "Date":
      return new Date(plainForm(name, plain, isText));
    case "Error": {
      const form = plainForm(name, plain, isPlainObject);
      const error = new Error(Object.hasOwn(form, "message") ? (form.message as string) : undefined);
      if (Object.hasOwn(form, "cause")) (error as { cause?: unknown }).cause = form.cause;
      if (Object.hasOwn(form, "name")) error.name = form.name as string;
      if (Object.hasOwn(form, "stack")) error.stack = form.stack as string;
      return error;
    }
    case "regexp": {
      const text = plainForm(name, plain, isText);
      const end = text.lastIndexOf("/");
      return new RegExp(text.slice(1, end), text.slice(end + 1));
    }
    case "set":
      return new Set(plainForm(name, plain, isList));
    case "map":
      return new Map(plainForm(name, plain, isList) as [unknown, unknown][]);
    case "number":
      return Number(plainForm(name, plain, isText));
    case "URL":
      return new URL(plainForm(name, plain, isText));
    default:
      throw new Error(`Unknown transformation: ${String(name)}`);
  }
}

type Collection = Set<unknown> | Map<unknown, unknown>;

// One place of the value: member `key` of `box`. For a set or a map, `box` is
// the decoder's list of its members or one [key, value] pair of its entries,
// and `owner` the collection to put them back into.
interface Place {
  box: object;
  key: string | number;
  owner?: Collection;
}

type Members = Record<string | number, unknown>;

class Decoder {
  // Members of the sets and entries of the maps that paths have reached, listed
  // once per collection: paths name them by position.
  private readonly listed = new Map<Collection, unknown[]>();
  private readonly changed = new Set<Collection>();

  constructor(
    public root: unknown,
    private readonly version: number,
  ) {}

  private path(text: unknown): string[] {
    return readPath(text, this.version);
  }

  private members(collection: Collection): unknown[] {
    let members = this.listed.get(collection);
    if (!members) {
      members = collection instanceof Map ? Array.from(collection, ([key, value]) => [key, value]) : Array.from(collection);
      this.listed.set(collection, members);
    }
    return members;
  }

  // The place that the step at `path[at]` names in `holder` (a map step takes
  // two keys: the entry's position, then "0" for its key or "1" for its value).
  private step(holder: unknown, path: readonly string[], at: number): Place {
    const key = path[at];
    if (holder instanceof Set || holder instanceof Map) {
      const members = this.members(holder);
      const index = position(key, members.length);
      if (holder instanceof Set) return { box: members, key: index, owner: holder };
      const part = path[at + 1];
      if (part !== "0" && part !== "1") throw invalidPath();
      return { box: members[index] as unknown[], key: Number(part), owner: holder };
    }
    if (Array.isArray(holder)) return { box: holder, key: position(key, holder.length) };
    if ((isPlainObject(holder) || holder instanceof Error) && Object.hasOwn(holder, key)) {
      return { box: holder, key };
    }
    throw invalidPath();
  }

  // The place that a non-empty `path` names below `start`.
  locate(start: unknown, path: readonly string[]): Place {
    let holder = start;
    for (let at = 0; ; ) {
      const next = at + (holder instanceof Map ? 2 : 1);
      const place = this.step(holder, path, at);
      if (next >= path.length) {
        if (next > path.length) throw invalidPath();
        return place;
      }
      holder = (place.box as Members)[place.key];
      at = next;
    }
  }

  // `undefined` stands for the root.
  get(place: Place | undefined): unknown {
    return place ? (place.box as Members)[place.key] : this.root;
  }

  put(place: Place | undefined, value: unknown): void {
    if (!place) {
      this.root = value;
      return;
    }
    (place.box as Members)[place.key] = value;
    if (place.owner) this.changed.add(place.owner);
  }

  // Inner places first: a converted container is rebuilt from a plain form
  // whose own members are already rebuilt.
  annotate(tree: unknown, place: Place | undefined): void {
    const converted = Array.isArray(tree);
    const entries: unknown = converted ? tree[1] : tree;
    if (isPlainObject(entries)) {
      const here = this.get(place);
      for (const [key, inner] of Object.entries(entries)) this.annotate(inner, this.locate(here, this.path(key)));
    }
    if (converted) this.put(place, rebuild(tree[0], this.get(place)));
  }

  link(table: unknown): void {
    // A representative is looked up when its first link is made: by then every
    // shorter place, and so every place on its way, holds its final object.
    interface Source {
      path?: string[];
      found?: { value: unknown };
    }
    const links: { target: string[]; source: Source }[] = [];
    const addLinks = (others: unknown, source: Source) => {
      for (const other of readList(others)) links.push({ target: this.path(other), source });
    };
    const addEntries = (entries: unknown) => {
      if (!isPlainObject(entries)) return;
      for (const [representative, others] of Object.entries(entries)) addLinks(others, { path: this.path(representative) });
    };
    if (Array.isArray(table)) {
      const [rootList, entries] = table as [unknown, unknown];
      addLinks(rootList, {});
      addEntries(entries);
    } else {
      addEntries(table);
    }
    // Shallow places first: replacing a place later would drop the links already
    // made below it (a shared object that also closes a cycle).
    links.sort((a, b) => a.target.length - b.target.length);
    for (const { target, source } of links) {
      if (!source.found) {
        source.found = { value: source.path ? this.get(this.locate(this.root, source.path)) : this.root };
      }
      this.put(this.locate(this.root, target), source.found.value);
    }
  }

  // Puts the rewritten members back into their sets and maps, in their order.
  finish(): unknown {
    for (const collection of this.changed) {
      const members = this.listed.get(collection) ?? [];
      collection.clear();
      if (collection instanceof Map) for (const [key, value] of members as [unknown, unknown][]) collection.set(key, value);
      else for (const member of members) collection.add(member);
    }
    return this.root;
  }
}

export function decode<T = unknown>(envelope: Envelope): T {
  const json = copyJson(envelope.json);
  const meta = envelope.meta;
  if (!meta) return json as T;
  const decoder = new Decoder(json, typeof meta.v === "number" ? meta.v : 0);
  if (meta.values !== undefined) decoder.annotate(meta.values, undefined);
  if (meta.referentialEqualities !== undefined) decoder.link(meta.referentialEqualities);
  return decoder.finish() as T;
}

export const TypedJson = { encode, decode };
export type TypedJsonCodec = typeof TypedJson;

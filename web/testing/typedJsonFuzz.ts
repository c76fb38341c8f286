// Seeded random envelopes for the decoder's fuzz test and benchmark, and a
// record of the built-in objects that a path could reach if the decoder ever
// followed an inherited member.
import type { Envelope } from "../service/typedJson";

export type Random = () => number;

// mulberry32: small, fast and the same on every run for one seed.
export function seededRandom(seed: number): Random {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}

const pick = <T>(random: Random, items: readonly T[]): T => items[Math.floor(random() * items.length)];

const OWN_KEYS = ["a", "b", "c", "0", "1", "2"];
// Members that every object, array, string, number or function inherits, keys
// that are no position of any small container, and badly escaped keys.
const STRAY_KEYS = [
  "toString", "valueOf", "hasOwnProperty", "isPrototypeOf", "toLocaleString", "call", "apply", "bind",
  "name", "length", "push", "slice", "map", "toUpperCase", "charAt", "get", "add", "size", "message",
  "cause", "stack", "__defineGetter__", "__proto__", "constructor", "prototype", "100000000", "4294967294",
  "-1", "01", "1e3", "", "a\\.b", "a\\",
];
const TEXTS = ["", "x", "12", "-7", "NaN", "-0", "Infinity", "/a.b/gi", "2020-01-01T00:00:00.000Z", "http://localhost:3000/x"];
const NUMBERS = [0, 1, -1, 0.5, 100000000, 4294967295];
const NAMES: readonly unknown[] = [
  "undefined", "bigint", "Date", "Error", "regexp", "set", "map", "number", "URL", "wat",
  ["typed-array", "Uint8Array"], ["typed-array", "Float64Array"], ["typed-array", "BigInt64Array"], ["class", "Point"],
];

function randomJson(random: Random, depth: number): unknown {
  const roll = random();
  if (depth > 0 && roll < 0.3) {
    const value: Record<string, unknown> = {};
    for (let i = Math.floor(random() * 4); i > 0; i--) value[pick(random, random() < 0.9 ? OWN_KEYS : STRAY_KEYS)] = randomJson(random, depth - 1);
    return value;
  }
  if (depth > 0 && roll < 0.55) return Array.from({ length: Math.floor(random() * 4) }, () => randomJson(random, depth - 1));
  if (roll < 0.75) return pick(random, TEXTS);
  if (roll < 0.9) return pick(random, NUMBERS);
  return pick(random, [true, false, null]);
}

function randomPath(random: Random): string {
  const keys = Array.from({ length: 1 + Math.floor(random() * 4) }, () =>
    pick(random, random() < 0.6 ? OWN_KEYS : STRAY_KEYS),
  );
  return keys.join(".");
}

function randomEntries(random: Random, depth: number): Record<string, unknown> {
  const entries: Record<string, unknown> = {};
  for (let i = 1 + Math.floor(random() * 3); i > 0; i--) entries[randomPath(random)] = randomTree(random, depth - 1);
  return entries;
}

function randomTree(random: Random, depth: number): unknown {
  const roll = random();
  if (depth > 0 && roll < 0.25) return randomEntries(random, depth);
  if (depth > 0 && roll < 0.45) return [pick(random, NAMES), randomEntries(random, depth)];
  return [pick(random, NAMES)];
}

function randomPaths(random: Random): string[] {
  return Array.from({ length: 1 + Math.floor(random() * 3) }, () => randomPath(random));
}

function randomIdentities(random: Random): unknown {
  const entries: Record<string, string[]> = {};
  for (let i = Math.floor(random() * 3); i > 0; i--) entries[randomPath(random)] = randomPaths(random);
  const roll = random();
  if (roll < 0.2) return [randomPaths(random)];
  if (roll < 0.4) return [randomPaths(random), entries];
  return entries;
}

export function randomEnvelope(random: Random): Envelope {
  const envelope: Envelope = { json: randomJson(random, 3) };
  if (random() < 0.1) return envelope;
  const meta: Record<string, unknown> = {};
  if (random() < 0.8) meta.values = randomTree(random, 2);
  if (random() < 0.5) meta.referentialEqualities = randomIdentities(random);
  if (random() < 0.9) meta.v = 1;
  envelope.meta = meta;
  return envelope;
}

// ---- built-in objects -----------------------------------------------------

const ROOTS: Record<string, unknown> = {
  Object, Function, Array, String, Number, Boolean, Symbol, BigInt, Date, RegExp, Error, TypeError,
  RangeError, SyntaxError, Set, Map, WeakMap, WeakSet, Promise, URL, JSON, Math, Reflect, ArrayBuffer,
  DataView, TypedArray: Object.getPrototypeOf(Uint8Array), Uint8Array, Float64Array,
};

// Every built-in constructor, its prototype, their methods and the methods'
// own members, each with its own members as they stand.
export type BuiltInRecord = Map<object, { label: string; keys: PropertyKey[]; descriptors: PropertyDescriptor[] }>;

const describe = (target: object, keys: readonly PropertyKey[]) =>
  keys.map((key) => Object.getOwnPropertyDescriptor(target, key)!);

export function recordBuiltIns(): BuiltInRecord {
  const record: BuiltInRecord = new Map();
  const visit = (target: unknown, label: string, depth: number) => {
    if ((typeof target !== "object" && typeof target !== "function") || target === null || record.has(target)) return;
    const keys = Reflect.ownKeys(target);
    const descriptors = describe(target, keys);
    record.set(target, { label, keys, descriptors });
    if (depth === 0) return;
    keys.forEach((key, i) => {
      const { value, get, set } = descriptors[i];
      for (const inner of [value, get, set]) visit(inner, `${label}.${String(key)}`, depth - 1);
    });
  };
  for (const [name, root] of Object.entries(ROOTS)) visit(root, name, 2);
  return record;
}

const sameDescriptor = (a: PropertyDescriptor | undefined, b: PropertyDescriptor | undefined) =>
  a !== undefined && b !== undefined && Object.is(a.value, b.value) && a.get === b.get && a.set === b.set &&
  a.writable === b.writable && a.enumerable === b.enumerable && a.configurable === b.configurable;

// The built-in members added, removed or changed since `record` was taken.
export function changedBuiltIns(record: BuiltInRecord): string[] {
  const changed: string[] = [];
  for (const [target, { label, keys, descriptors }] of record) {
    const now = Reflect.ownKeys(target);
    const nowDescriptors = describe(target, now);
    const same =
      now.length === keys.length && now.every((key, i) => key === keys[i] && sameDescriptor(descriptors[i], nowDescriptors[i]));
    if (same) continue;
    const before = new Map(keys.map((key, i) => [key, descriptors[i]]));
    now.forEach((key, i) => {
      if (!sameDescriptor(before.get(key), nowDescriptors[i])) changed.push(`${label}.${String(key)}`);
      before.delete(key);
    });
    for (const key of before.keys()) changed.push(`${label}.${String(key)}`);
  }
  return changed;
}

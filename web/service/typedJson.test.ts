import { decode, encode, type AnnotationEntries, type Envelope } from "./typedJson";
import { changedBuiltIns, randomEnvelope, recordBuiltIns, seededRandom } from "../testing/typedJsonFuzz";

const EPOCH = new Date("1970-01-01T00:00:00.000Z");
const EPOCH_TEXT = "1970-01-01T00:00:00.000Z";

// What goes over the wire: the text, with its member order.
const wire = (value: unknown) => JSON.stringify(encode(value));
// The receiver parses the text before decoding it.
const roundTrip = <T,>(value: T): T => decode<T>(JSON.parse(wire(value)) as Envelope);

class Point {
  constructor(
    public x: number,
    public y: number,
  ) {}
}

describe("encode writes the exact envelope", () => {
  const cases: [string, unknown, unknown][] = [
    ["the absent value", undefined, { json: null, meta: { values: ["undefined"], v: 1 } }],
    ["a plain object without meta", { a: 1, b: "x", c: [true, null] }, { json: { a: 1, b: "x", c: [true, null] } }],
    [
      "an input with an absent member and a date",
      { componentId: "c1", reviewerId: undefined, when: EPOCH },
      {
        json: { componentId: "c1", reviewerId: null, when: EPOCH_TEXT },
        meta: { values: { reviewerId: ["undefined"], when: ["Date"] }, v: 1 },
      },
    ],
    ["a big integer", -12345678901234567890n, { json: "-12345678901234567890", meta: { values: ["bigint"], v: 1 } }],
    [
      "a set",
      new Set([1, EPOCH]),
      { json: [1, EPOCH_TEXT], meta: { values: ["set", { "1": ["Date"] }], v: 1 } },
    ],
    [
      "a map of one entry holding a date",
      new Map([["k", EPOCH]]),
      { json: [["k", EPOCH_TEXT]], meta: { values: ["map", { "0.1": ["Date"] }], v: 1 } },
    ],
    ["an empty map", new Map(), { json: [], meta: { values: ["map"], v: 1 } }],
    [
      "an error with a cause",
      new Error("outer", { cause: new Error("inner") }),
      {
        json: { name: "Error", message: "outer", cause: { name: "Error", message: "inner" } },
        meta: { values: ["Error", { cause: ["Error"] }], v: 1 },
      },
    ],
    ["an error without a cause", new TypeError("bad"), { json: { name: "TypeError", message: "bad" }, meta: { values: ["Error"], v: 1 } }],
    ["a regular expression", /a\.b\/c/gi, { json: "/a\\.b\\/c/gi", meta: { values: ["regexp"], v: 1 } }],
    [
      "non-finite numbers and negative zero",
      [NaN, Infinity, -Infinity, -0, 0],
      {
        json: ["NaN", "Infinity", "-Infinity", "-0", 0],
        meta: { values: { "0": ["number"], "1": ["number"], "2": ["number"], "3": ["number"] }, v: 1 },
      },
    ],
    ["a URL", new URL("https://x.example/a?b=1#c"), { json: "https://x.example/a?b=1#c", meta: { values: ["URL"], v: 1 } }],
    [
      "a typed array",
      { bytes: new Uint8Array([1, 255]) },
      { json: { bytes: [1, 255] }, meta: { values: { bytes: [["typed-array", "Uint8Array"]] }, v: 1 } },
    ],
    [
      "keys holding '.' and '\\'",
      { "a.b": undefined, "c\\d": { "e.f": EPOCH } },
      {
        json: { "a.b": null, "c\\d": { "e.f": EPOCH_TEXT } },
        meta: { values: { "a\\.b": ["undefined"], "c\\\\d.e\\.f": ["Date"] }, v: 1 },
      },
    ],
    [
      "nested containers flatten their paths",
      { outer: { list: [1, undefined] }, s: new Set([new Map([[1n, 2]])]) },
      {
        json: { outer: { list: [1, null] }, s: [[["1", 2]]] },
        meta: { values: { "outer.list.1": ["undefined"], s: ["set", { "0": ["map", { "0.0": ["bigint"] }] }] }, v: 1 },
      },
    ],
    ["an invalid date as plain JSON writes it", { d: new Date(NaN) }, { json: { d: null } }],
    ["an instance of another class as plain JSON writes it", new Point(1, 2), { json: { x: 1, y: 2 } }],
  ];

  test.each(cases)("%s", (_name, value, expected) => {
    expect(wire(value)).toBe(JSON.stringify(expected));
  });
});

describe("shared objects", () => {
  test("one object at two paths is written twice and listed once", () => {
    const shared = { n: 1, at: EPOCH };
    expect(wire({ a: shared, b: shared })).toBe(
      JSON.stringify({
        json: { a: { n: 1, at: EPOCH_TEXT }, b: { n: 1, at: EPOCH_TEXT } },
        meta: {
          values: { "a.at": ["Date"], "b.at": ["Date"] },
          referentialEqualities: { a: ["b"] },
          v: 1,
        },
      }),
    );
    const back = roundTrip({ a: shared, b: shared });
    expect(back.a).toBe(back.b);
    expect(back.a.at).toEqual(EPOCH);
  });

  test("the shortest path represents, the first met among equals", () => {
    const x = { v: 1 };
    const value = { long: { deep: x }, short: x, other: x };
    expect(encode(value).meta).toEqual({ referentialEqualities: { short: ["other", "long.deep"] }, v: 1 });
    const back = roundTrip(value);
    expect(back.long.deep).toBe(back.short);
    expect(back.other).toBe(back.short);
  });

  test("a cycle is written as null and restored", () => {
    const node: { name: string; self?: unknown } = { name: "c" };
    node.self = node;
    expect(wire(node)).toBe(JSON.stringify({ json: { name: "c", self: null }, meta: { referentialEqualities: [["self"]], v: 1 } }));
    const back = roundTrip(node);
    expect(back.self).toBe(back);
  });

  test("an object that is shared and also closes a cycle keeps both links", () => {
    const a: { b?: unknown } = {};
    const b = { a };
    a.b = b;
    const value = { a, x: b };
    expect(wire(value)).toBe(
      JSON.stringify({
        json: { a: { b: { a: null } }, x: { a: null } },
        meta: { referentialEqualities: { a: ["a.b.a"], x: ["a.b"] }, v: 1 },
      }),
    );
    const back = roundTrip(value);
    expect(back.a.b).toBe(back.x);
    expect(back.x.a).toBe(back.a);
  });

  test("a root list together with entries", () => {
    const inner = {};
    const list: unknown[] = [];
    list.push(list, inner, inner);
    expect(wire(list)).toBe(
      JSON.stringify({ json: [null, {}, {}], meta: { referentialEqualities: [["0"], { "1": ["2"] }], v: 1 } }),
    );
    const back = roundTrip(list);
    expect(back[0]).toBe(back);
    expect(back[1]).toBe(back[2]);
  });

  test("an object shared with a map key keeps the key's identity and the map's order", () => {
    const value = { when: EPOCH, m: new Map<unknown, number>([[EPOCH, 1], ["later", 2]]) };
    expect(encode(value).meta).toEqual({
      values: { when: ["Date"], m: ["map", { "0.0": ["Date"] }] },
      referentialEqualities: { when: ["m.0.0"] },
      v: 1,
    });
    const back = roundTrip(value);
    const keys = [...back.m.keys()];
    expect(keys[0]).toBe(back.when);
    expect(keys[1]).toBe("later");
    expect(back.m.get(back.when)).toBe(1);
  });
});

describe("decode", () => {
  test.each<[string, unknown]>([
    ["the absent value", undefined],
    ["an object with an absent member and a date", { id: "x", reviewerId: undefined, when: EPOCH }],
    ["big integers", [0n, -7n, 2n ** 70n]],
    ["sets and maps", { s: new Set(["a", EPOCH]), m: new Map<unknown, unknown>([[1, new Set([2n])], ["k", EPOCH]]) }],
    ["non-finite numbers and negative zero", [NaN, Infinity, -Infinity, -0]],
    ["a regular expression with a slash", /x\/y+/m],
    ["typed arrays", [new Int16Array([-3, 4]), new Float64Array([0.5]), new Uint8ClampedArray([9])]],
    ["keys holding '.' and '\\'", { "a.b": { "c\\d": undefined, "e\\.": 1n } }],
  ])("%s comes back equal", (_name, value) => {
    expect(roundTrip(value)).toEqual(value);
  });

  test("an absent member stays a member", () => {
    const back = roundTrip({ reviewerId: undefined as string | undefined });
    expect("reviewerId" in back).toBe(true);
    expect(back.reviewerId).toBeUndefined();
  });

  test("errors and URLs are rebuilt with their members", () => {
    const back = roundTrip({ e: new RangeError("far", { cause: "why" }), u: new URL("http://localhost:3000/x") });
    expect(back.e).toBeInstanceOf(Error);
    expect(back.e.name).toBe("RangeError");
    expect(back.e.message).toBe("far");
    expect(back.e.cause).toBe("why");
    expect(back.u).toBeInstanceOf(URL);
    expect(back.u.href).toBe("http://localhost:3000/x");
  });

  test("an envelope without `v` reads paths with version 0 escaping", () => {
    const json = { "c\\d": null, "a.b": "2020-01-01T00:00:00.000Z" };
    const values: AnnotationEntries = { "c\\d": ["undefined"], "a\\.b": ["Date"] };
    // Version 0 keeps a lone "\" as it is; version 1 refuses it.
    const back = decode<Record<string, unknown>>({ json, meta: { values: { ...values } } });
    expect(back["a.b"]).toEqual(new Date("2020-01-01T00:00:00.000Z"));
    expect("c\\d" in back).toBe(true);
    expect(back["c\\d"]).toBeUndefined();
    expect(() => decode({ json, meta: { values: { ...values }, v: 1 } })).toThrow("invalid path");
  });

  test("a copied `__proto__` member is dropped", () => {
    const back = decode<Record<string, unknown>>({ json: JSON.parse('{"__proto__": {"polluted": true}, "a": 1}') });
    expect(back).toEqual({ a: 1 });
    expect(Object.getPrototypeOf(back)).toBe(Object.prototype);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  test.each<[string, Envelope, string]>([
    ["__proto__ in an annotation path", { json: {}, meta: { values: { "__proto__.x": ["undefined"] }, v: 1 } }, "__proto__ is not allowed as a property"],
    ["prototype in an annotation path", { json: { a: {} }, meta: { values: { "a.prototype": ["Date"] }, v: 1 } }, "prototype is not allowed as a property"],
    ["constructor in an identity path", { json: { a: {} }, meta: { referentialEqualities: { a: ["constructor"] }, v: 1 } }, "constructor is not allowed as a property"],
    ["a bad escape", { json: { a: null }, meta: { values: { "a\\x": ["undefined"] }, v: 1 } }, "invalid path"],
    ["a trailing backslash", { json: { a: null }, meta: { values: { "a\\": ["undefined"] }, v: 1 } }, "invalid path"],
    ["an unknown annotation", { json: 1, meta: { values: ["wat"], v: 1 } }, "Unknown transformation: wat"],
    ["a registered class", { json: {}, meta: { values: [["class", "Point"]], v: 1 } }, "Unknown class: Point"],
    ["a registered symbol", { json: "s", meta: { values: [["symbol", "s"]], v: 1 } }, "Unknown symbol: s"],
    ["a custom type", { json: "c", meta: { values: [["custom", "Decimal"]], v: 1 } }, "Unknown custom type: Decimal"],
    ["a typed array outside the table", { json: [1], meta: { values: [["typed-array", "BigInt64Array"]], v: 1 } }, "Unknown typed array: BigInt64Array"],
  ])("refuses %s", (_name, envelope, message) => {
    expect(() => decode(envelope)).toThrow(message);
  });
});

describe("encode refuses prototype pollution", () => {
  test.each([
    ["__proto__", JSON.parse('{"a": {"__proto__": {"x": 1}}}')],
    ["constructor", { list: [{ constructor: "x" }] }],
    ["prototype", { prototype: 1 }],
  ])("a member named %s", (name, value) => {
    expect(() => encode(value)).toThrow(
      `Detected property ${name}. This is a prototype pollution risk, please remove it from your object.`,
    );
  });
});

describe("decode reaches only the envelope's own places", () => {
  const at = (json: unknown, meta: Envelope["meta"]): Envelope => ({ json, meta: { ...meta, v: 1 } });
  test.each<[string, Envelope]>([
    ["a member of an inherited method", at({}, { values: { "toString.call": ["undefined"] } })],
    ["a member of hasOwnProperty", at({ a: {} }, { values: { "a.hasOwnProperty.call": ["Date"] } })],
    ["a member of a number's valueOf", at({ n: 1 }, { values: { "n.valueOf.apply": ["undefined"] } })],
    ["a member of an array method", at({ list: [1] }, { values: { "list.push.call": ["undefined"] } })],
    ["a member of a string method", at({ s: "x" }, { values: { "s.toUpperCase.bind": ["undefined"] } })],
    ["an inherited member as the last step", at({}, { values: JSON.parse('{"valueOf": ["undefined"]}') })],
    ["an array's length", at({ list: [1, 2] }, { values: { "list.length": ["number"] } })],
    ["an identity link onto an inherited method", at({ a: {} }, { referentialEqualities: { a: ["toString.call"] } })],
    ["a root link onto an inherited method", at({}, { referentialEqualities: [["valueOf.call"]] })],
    ["an identity link onto an array method", at({ list: [] }, { referentialEqualities: { list: ["list.slice.call"] } })],
    ["an identity link onto a string method", at({ s: "x", t: {} }, { referentialEqualities: { t: ["s.charAt.call"] } })],
    [
      "a representative found through an inherited member",
      at({ a: {}, b: {} }, { referentialEqualities: { hasOwnProperty: ["a"], b: ["a.x"] } }),
    ],
  ])("refuses %s and leaves every built-in as it was", (_name, envelope) => {
    const builtIns = recordBuiltIns();
    expect(() => decode(envelope)).toThrow("invalid path");
    expect(changedBuiltIns(builtIns)).toEqual([]);
  });
});

describe("decode cost follows the envelope's size", () => {
  test.each<[string, Envelope, string]>([
    [
      "a set member far past the set's end",
      { json: { s: [0] }, meta: { values: { s: ["set"], "s.100000000": ["undefined"] }, v: 1 } },
      "invalid path",
    ],
    [
      "an identity link to a set member far past the set's end",
      { json: { a: {}, s: [{}] }, meta: { values: { s: ["set"] }, referentialEqualities: { a: ["s.100000000"] }, v: 1 } },
      "invalid path",
    ],
    [
      "an array position past the array's end",
      { json: { a: [] }, meta: { values: { "a.99999999": ["undefined"], a: [["typed-array", "Uint8Array"]] }, v: 1 } },
      "invalid path",
    ],
    [
      "a typed array from a bare number",
      { json: 100000000, meta: { values: [["typed-array", "Uint8Array"]], v: 1 } },
      "Cannot rebuild Uint8Array from its plain form",
    ],
    [
      "a typed array from a text",
      { json: "100000000", meta: { values: [["typed-array", "Int8Array"]], v: 1 } },
      "Cannot rebuild Int8Array from its plain form",
    ],
  ])("refuses %s", (_name, envelope, message) => {
    expect(() => decode(envelope)).toThrow(message);
  });

  // The links reach set members by position: the set is listed once, not once per link
  // (which would make the decode quadratic; bench/typedjson times 20,000 against 2 × 10,000).
  test("links to one object shared by the records of a set list the set once, whatever their number", () => {
    const envelope = (count: number) => {
      const owner = { name: "line 1" };
      const records = new Set(Array.from({ length: count }, (_, id) => ({ id, owner })));
      return JSON.parse(wire({ records })) as Envelope;
    };
    const listings = (count: number) => {
      const input = envelope(count);
      const iterate = vi.spyOn(Set.prototype, Symbol.iterator);
      const { records } = decode<{ records: Set<{ owner: unknown }> }>(input);
      const calls = iterate.mock.calls.length;
      iterate.mockRestore();
      const [first, ...rest] = records;
      expect(rest.every((record) => record.owner === first.owner)).toBe(true);
      expect(records.size).toBe(count);
      return calls;
    };
    expect(listings(20_000)).toBe(listings(2));
  });
});

test("seeded random envelopes decode to a value or an Error and change no built-in", () => {
  const random = seededRandom(0x5eed);
  const builtIns = recordBuiltIns();
  const failures: string[] = [];
  for (let i = 0; i < 3000; i++) {
    const envelope = randomEnvelope(random);
    try {
      decode(envelope);
    } catch (error) {
      if (!(error instanceof Error)) failures.push(`threw a non-error for ${JSON.stringify(envelope)}`);
    }
    const changed = changedBuiltIns(builtIns);
    if (changed.length > 0) {
      failures.push(`changed ${changed.join(", ")} for ${JSON.stringify(envelope)}`);
      break;
    }
  }
  expect(failures).toEqual([]);
  // Comparing every built-in after each envelope is what takes the time.
}, 30_000);

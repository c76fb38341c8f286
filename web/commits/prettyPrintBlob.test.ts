import { prettyPrintBlob } from "./prettyPrintBlob";

describe("prettyPrintBlob", () => {
  it.each<[string, string | null | undefined, string]>([
    ["absent", undefined, ""],
    ["null", null, ""],
    ["empty", "", ""],
    ["number with blanks around it", "  42 \n", "42"],
    ["string with blanks around it", ' "hi" ', '"hi"'],
    ["numbers in the engine's form", "[1.0, 1e21, 1E-7, 0.000001, 100, -0]", "[\n  1,\n  1e+21,\n  1e-7,\n  0.000001,\n  100,\n  0\n]"],
    ["a number too large for a double is not written as null", "[1e400, -1e400, null]", "[\n  Infinity,\n  -Infinity,\n  null\n]"],
    ["empty containers", '{"a":{},"b":[ ]}', '{\n  "a": {},\n  "b": []\n}'],
    [
      "index-like names first in ascending order, others as read",
      '{"z":1,"10":2,"b":3,"2":4,"01":5,"-1":6,"4294967295":7,"4294967294":8}',
      '{\n  "2": 4,\n  "10": 2,\n  "4294967294": 8,\n  "z": 1,\n  "b": 3,\n  "01": 5,\n  "-1": 6,\n  "4294967295": 7\n}',
    ],
    ["repeated name: last value at the first place", '{"a":1,"b":2,"a":3}', '{\n  "a": 3,\n  "b": 2\n}'],
    [
      "fewest string escapes",
      '"\\u00e9\\/\\u0001\\t\\"\\\\ \\u2028"',
      '"é/\\u0001\\t\\"\\\\ \u2028"',
    ],
    ["lone surrogates as they are, an escaped backslash before u left alone", '["\\ud800", "\\\\udc00"]', '[\n  "\ud800",\n  "\\\\udc00"\n]'],
    ["not JSON: trailing comma", '{"a": 1,}', '{"a": 1,}'],
    ["not JSON: plain text", "line one\nline two\n", "line one\nline two\n"],
    ["blanks only are not JSON", "   ", "   "],
  ])("%s", (_name, input, expected) => {
    expect(prettyPrintBlob(input)).toBe(expected);
  });

  it("makes JSON versions that differ only in layout identical", () => {
    const a = '{"speed": 1200, "axes": [1,2,3], "name":"x"}';
    const b = '{\n    "speed":1200,\n    "axes":[\n1,\n2,\n3],\n"name" : "x"\n}\n';
    expect(prettyPrintBlob(a)).toBe(prettyPrintBlob(b));
  });
});

/*
 * Checks the typed JSON envelope in both directions. encode splits a value into a plain "json"
 * tree and a "meta" record that holds per-path annotations (Date, undefined) and a version "v".
 * decode reverses this and refuses malformed or unsupported annotations. The helpers collect and
 * at read an envelope without using the encoder, so the encoding test compares the output against
 * a separate reading of the format. The date test round-trips milliseconds through iso_date and
 * parse_iso_date, including years that need the signed six-digit form.
 */
#include "typed_json.hpp"

#include <gtest/gtest.h>

#include <map>

using devservice::Json;
namespace tj = devservice::typed_json;

namespace {

// An independent reader of annotations, written from the envelope format rather than
// from the service's encoder: it gathers path → annotation name for leaf annotations.
void collect(const Json& tree, const std::string& prefix, std::map<std::string, std::string>& out) {
  // A leaf annotation is an array whose first element names the transformation, and only that
  // element is read. When the root itself is annotated, values is the bare array and gets the
  // empty path. Otherwise object keys are joined with dots exactly as they stand, so any escaping
  // inside a key is kept.
  if (tree.is_array()) {
    out[prefix] = tree[0].get<std::string>();
    return;
  }
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    collect(it.value(), prefix.empty() ? it.key() : prefix + "." + it.key(), out);
  }
}

// Resolves an escaped dotted path in the plain value (version 1 escaping).
const Json& at(const Json& root, const std::string& path) {
  // Walks a pointer through the tree rather than copying subtrees.
  const Json* cur = &root;
  std::string key;
  auto step = [&] {
    // A segment is read as a decimal index when the current node is an array and as a member name
    // otherwise. For example, "signatures.0" picks element 0 of the signatures array.
    cur = cur->is_array() ? &(*cur)[std::stoul(key)] : &(*cur)[key];
    key.clear();
  };
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A backslash makes the next character literal. For example, odd\.key\\name.gone splits into
    // the segments odd.key\name and gone.
    if (path[i] == '\\') key += path[++i];
    else if (path[i] == '.') step();
    else key += path[i];
  }
  // The last segment has no trailing dot, so it is stepped here. A trailing dot steps into the
  // member "". An empty path steps nowhere and returns the root.
  if (!path.empty()) step();
  return *cur;
}

}  // namespace

TEST(TypedJson, EncodedAnnotationsDecodeToTheSameValues) {
  // Mixes a top-level date, an undefined member under a key holding both a dot and a backslash,
  // dates at 0 and -1 ms inside array elements, and a plain string that must get no annotation.
  Json value{{"committedAt", tj::date(1700000000123)},
             {"odd.key\\name", Json{{"gone", tj::undefined()}}},
             {"signatures", Json::array({Json{{"signedAt", tj::date(0)}}, Json{{"signedAt", tj::date(-1)}}})},
             {"plain", "text"}};
  Json env = tj::encode(value);
  ASSERT_EQ(env["meta"]["v"], 1);

  std::map<std::string, std::string> found;
  collect(env["meta"]["values"], "", found);
  // Array positions appear as decimal segments, and the odd key comes back escaped: its dot as \.
  // and its backslash as \\. The plain member has no entry.
  std::map<std::string, std::string> expected = {{"committedAt", "Date"},
                                                 {"odd\\.key\\\\name.gone", "undefined"},
                                                 {"signatures.0.signedAt", "Date"},
                                                 {"signatures.1.signedAt", "Date"}};
  EXPECT_EQ(found, expected);
  EXPECT_EQ(at(env["json"], "committedAt"), "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(at(env["json"], "signatures.0.signedAt"), "1970-01-01T00:00:00.000Z");
  // -1 ms prints as the last millisecond of the previous second rather than as a negative
  // fraction.
  EXPECT_EQ(at(env["json"], "signatures.1.signedAt"), "1969-12-31T23:59:59.999Z");
  // Undefined becomes null on the json side; only the annotation tells it apart from a real null.
  EXPECT_TRUE(at(env["json"], "odd\\.key\\\\name.gone").is_null());

  // And the service's own reader takes the dates back to the same moments.
  for (auto [text, ms] : std::vector<std::pair<std::string, std::int64_t>>{{"2023-11-14T22:13:20.123Z", 1700000000123},
                                                                           {"1969-12-31T23:59:59.999Z", -1}}) {
    // An empty result means the text was refused.
    auto parsed = tj::parse_iso_date(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, ms);
  }
}

TEST(TypedJson, PlainValuesCarryNoMeta) {
  Json env = tj::encode(Json{{"a", 1}, {"b", Json::array({"x", nullptr})}});
  // Without any Date or undefined, meta is left out entirely, and a null inside an array stays a
  // plain null.
  EXPECT_FALSE(env.contains("meta"));
  // A top-level undefined annotates the root, so values is the leaf array itself rather than an
  // object of paths.
  EXPECT_EQ(tj::encode(tj::undefined()), Json::parse(R"({"json":null,"meta":{"values":["undefined"],"v":1}})"));
}

TEST(TypedJson, DecodesInputs) {
  struct Case {
    const char* envelope;
    const char* value;  // expected plain value after decoding
    bool undefined;
  };
  // The cases are as follows. A root undefined sets is_undefined and leaves the value null. An
  // undefined member is dropped from its object. In an envelope without "v", a\b names the key
  // a\b. An undefined array element stays null in place. A Date stays as its string. The path "o."
  // names the member "" of o.
  const Case cases[] = {
      {R"({"json":null,"meta":{"values":["undefined"],"v":1}})", "null", true},
      {R"({"json":{"componentId":"c","reviewerId":null},"meta":{"values":{"reviewerId":["undefined"]},"v":1}})",
       R"({"componentId":"c"})", false},
      {R"({"json":{"a.b":{"c\\d":null}},"meta":{"values":{"a\\.b.c\\\\d":["undefined"]},"v":1}})", R"({"a.b":{}})",
       false},
      // Without "v" only "\." is an escape.
      {R"({"json":{"a\\b":null},"meta":{"values":{"a\\b":["undefined"]}}})", R"({})", false},
      {R"({"json":{"files":[null,{"path":"p"}]},"meta":{"values":{"files.0":["undefined"]},"v":1}})",
       R"({"files":[null,{"path":"p"}]})", false},
      {R"({"json":{"when":"2024-01-02T03:04:05.006Z"},"meta":{"values":{"when":["Date"]},"v":1}})",
       R"({"when":"2024-01-02T03:04:05.006Z"})", false},
      {R"({"json":{"id":"x"}})", R"({"id":"x"})", false},
      // The path "" names the member "", not the root.
      {R"({"json":{"":null,"a":1},"meta":{"values":{"":["undefined"]},"v":1}})", R"({"a":1})", false},
      {R"({"json":{"o":{"":null}},"meta":{"values":{"o.":["undefined"]},"v":1}})", R"({"o":{}})", false},
      {R"({"json":{"when":"+010000-01-01T00:00:00.000Z"},"meta":{"values":{"when":["Date"]},"v":1}})",
       R"({"when":"+010000-01-01T00:00:00.000Z"})", false},
  };
  for (const auto& c : cases) {
    auto d = tj::decode(Json::parse(c.envelope));
    // d.error() is streamed so a failing case shows decode's reason.
    ASSERT_TRUE(d) << c.envelope << ": " << d.error();
    EXPECT_EQ(d->value, Json::parse(c.value)) << c.envelope;
    EXPECT_EQ(d->is_undefined, c.undefined) << c.envelope;
  }
}

TEST(TypedJson, RefusesBadEnvelopes) {
  // The refusals are: a missing json tree is malformed; bigint is a known name refused in input,
  // while teleport is unknown; a __proto__ segment is refused; escaping anything but a dot or
  // backslash, or stepping through a missing member, is an invalid path; a Date string that does
  // not parse is an invalid date.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"meta":{"v":1}})", "Malformed envelope"},
      {R"({"json":{"a":1},"meta":{"values":{"a":["bigint"]},"v":1}})", "Unsupported transformation in input: bigint"},
      {R"({"json":{"a":1},"meta":{"values":{"a":["teleport"]},"v":1}})", "Unknown transformation: teleport"},
      {R"({"json":{"a":1},"meta":{"values":{"__proto__.a":["undefined"]},"v":1}})",
       "__proto__ is not allowed as a property"},
      {R"({"json":{"a":1},"meta":{"values":{"a\\x":["undefined"]},"v":1}})", "invalid path"},
      {R"({"json":{"a":1},"meta":{"values":{"missing.deeper":["undefined"]},"v":1}})", "invalid path"},
      {R"({"json":{"a":"yesterday"},"meta":{"values":{"a":["Date"]},"v":1}})", "Invalid date"},
  };
  for (const auto& [envelope, message] : cases) {
    auto d = tj::decode(Json::parse(envelope));
    ASSERT_FALSE(d) << envelope;
    // Only containment is checked, so the text around each message may vary.
    EXPECT_NE(d.error().find(message), std::string::npos) << envelope << " → " << d.error();
  }
}

TEST(TypedJson, DatesBeyondFourDigitYearsTakeTheSignedForm) {
  // Years 0 to 9999 print with four digits. Outside that range the year gets a sign and six
  // digits, so year -1 is -000001. The values ±8640000000000000 ms are the ends of the accepted
  // range.
  const std::pair<const char*, std::int64_t> both_ways[] = {
      {"9999-12-31T23:59:59.999Z", 253402300799999},     {"+010000-01-01T00:00:00.000Z", 253402300800000},
      {"0000-01-01T00:00:00.000Z", -62167219200000},     {"-000001-12-31T23:59:59.999Z", -62167219200001},
      {"+275760-09-13T00:00:00.000Z", 8640000000000000}, {"-271821-04-20T00:00:00.000Z", -8640000000000000},
  };
  for (const auto& [text, ms] : both_ways) {
    auto parsed = tj::parse_iso_date(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, ms) << text;
    EXPECT_EQ(tj::iso_date(ms), text);
  }
  // Refused: a five-digit year without a sign, a signed year shorter than six digits, minus zero,
  // one millisecond past the upper end, a missing Z, and a one-digit month.
  for (const char* text : {"10000-01-01T00:00:00.000Z", "+10000-01-01T00:00:00.000Z", "-000000-01-01T00:00:00.000Z",
                           "+275760-09-13T00:00:00.001Z", "2024-01-02T03:04:05.006", "2024-1-02T03:04:05.006Z"}) {
    EXPECT_FALSE(tj::parse_iso_date(text)) << text;
  }
}

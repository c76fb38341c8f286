/*
 * Converts between in-memory answers and the typed JSON envelope, and reads input envelopes back.
 * Answers are built with placeholder objects from date() and undefined(). encode() walks the tree,
 * puts each placeholder's plain value under "json" and records its escaped dotted path under
 * meta.values. decode() does the reverse for inputs: it strips "__proto__" members, splits each
 * annotation path with parse_path, removes members marked "undefined" and only checks that "Date"
 * members hold well-formed ISO text. The calendar helpers convert between epoch milliseconds and
 * that text without the C library.
 */
#include "typed_json.hpp"

#include <cstdio>

namespace devservice::typed_json {
namespace {

// A key no real answer member can carry marks the placeholders.
const std::string kMarker = std::string("\x01typed");

// A placeholder is an object with exactly the marker key and "value"; an answer object with any
// further member is copied as plain data.
bool is_marker(const Json& v) { return v.is_object() && v.size() == 2 && v.contains(kMarker) && v.contains("value"); }

// Builds the dotted path that meta.values is keyed by, escaping each key; for the keys items, 0,
// committedAt it gives "items.0.committedAt".
std::string join_path(const std::vector<std::string>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += '.';
    out += escape_key(keys[i]);
  }
  return out;
}

// Copies in to out with each placeholder replaced by its value, pushing and popping path as it
// descends; a placeholder at the root turns values itself into the annotation array and sets
// root_annotated.
void walk_encode(const Json& in, Json& out, std::vector<std::string>& path, Json& values, bool& root_annotated) {
  if (is_marker(in)) {
    const std::string name = in[kMarker].get<std::string>();
    out = in["value"];
    if (path.empty()) {
      values = Json::array({name});
      root_annotated = true;
    } else {
      values[join_path(path)] = Json::array({name});
    }
    return;
  }
  if (in.is_object()) {
    out = Json::object();
    for (auto it = in.begin(); it != in.end(); ++it) {
      path.push_back(it.key());
      // out[it.key()] creates the member before recursing, so members keep their input order in
      // the ordered JSON.
      walk_encode(it.value(), out[it.key()], path, values, root_annotated);
      path.pop_back();
    }
  } else if (in.is_array()) {
    out = Json::array();
    for (std::size_t i = 0; i < in.size(); ++i) {
      path.push_back(std::to_string(i));
      // The slot is appended first and then filled in place through out.back(), so the indices
      // recorded in path match the output array.
      out.push_back(nullptr);
      walk_encode(in[i], out.back(), path, values, root_annotated);
      path.pop_back();
    }
  } else {
    out = in;
  }
}

// Removes every "__proto__" member at any depth of the tree, erasing it before descending into the
// remaining members.
void drop_proto(Json& v) {
  if (v.is_object()) {
    v.erase("__proto__");
    for (auto& member : v) drop_proto(member);
  } else if (v.is_array()) {
    for (auto& member : v) drop_proto(member);
  }
}

// The path keys that parse_path refuses, at any position in a path.
bool forbidden_key(const std::string& k) { return k == "__proto__" || k == "prototype" || k == "constructor"; }

// Finds the parent of the place named by keys; nullptr when a link is missing.
Json* parent_of(Json& root, const std::vector<std::string>& keys) {
  Json* cur = &root;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    const std::string& k = keys[i];
    if (cur->is_object()) {
      auto it = cur->find(k);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      char* end = nullptr;
      // An array link must be all decimal digits and in range; "" or "1x" ends the walk with
      // nullptr.
      unsigned long idx = std::strtoul(k.c_str(), &end, 10);
      if (k.empty() || *end || idx >= cur->size()) return nullptr;
      cur = &(*cur)[idx];
    } else {
      return nullptr;
    }
  }
  return cur;
}

// Holds the input tree while annotations are applied to it in place, the version read from meta.v,
// which changes how parse_path treats backslashes, and whether the root itself was marked absent.
struct Decoder {
  Json root;
  bool root_undefined = false;
  int version = 0;

  shell::Result<void> apply(const std::vector<std::string>& keys, const Json& annotation) {
    if (!annotation.is_array() || annotation.empty()) return shell::fail("invalid annotation");
    if (annotation.size() > 1) {
      // Converted containers (sets, maps, errors) never occur in inputs.
      if (!annotation[1].is_object()) return shell::fail("invalid annotation");
    }
    if (!annotation[0].is_string()) {
      return shell::fail("Unsupported transformation in input");
    }
    const std::string name = annotation[0].get<std::string>();
    // An absent root makes the whole value null. An absent object member is erased, so a later
    // annotation on the same path fails with "invalid path"; an absent array element becomes null
    // instead, which keeps the indices of the elements after it.
    if (name == "undefined") {
      if (keys.empty()) {
        root_undefined = true;
        root = nullptr;
        return {};
      }
      Json* parent = parent_of(root, keys);
      if (!parent) return shell::fail("invalid path");
      if (parent->is_object()) {
        if (!parent->contains(keys.back())) return shell::fail("invalid path");
        parent->erase(keys.back());
      } else if (parent->is_array()) {
        char* end = nullptr;
        unsigned long idx = std::strtoul(keys.back().c_str(), &end, 10);
        if (*end || idx >= parent->size()) return shell::fail("invalid path");
        (*parent)[idx] = nullptr;
      } else {
        return shell::fail("invalid path");
      }
      return {};
    }
    // Date members are only checked: the ISO text stays a string in the decoded value, and the
    // path must name an existing member.
    if (name == "Date") {
      const Json* place = &root;
      if (!keys.empty()) {
        Json* parent = parent_of(root, keys);
        if (!parent) return shell::fail("invalid path");
        if (parent->is_object()) {
          auto it = parent->find(keys.back());
          if (it == parent->end()) return shell::fail("invalid path");
          place = &*it;
        } else if (parent->is_array()) {
          char* end = nullptr;
          unsigned long idx = std::strtoul(keys.back().c_str(), &end, 10);
          if (*end || idx >= parent->size()) return shell::fail("invalid path");
          place = &(*parent)[idx];
        } else {
          return shell::fail("invalid path");
        }
      }
      if (!place->is_string() || !parse_iso_date(place->get<std::string>())) return shell::fail("Invalid date");
      return {};
    }
    // Known transformation names that an input may not carry get a message naming them; any other
    // name is reported as unknown.
    static const char* const kUnsupported[] = {"bigint", "Error", "regexp", "set",    "map",
                                               "number", "URL",   "class",  "symbol", "custom"};
    for (const char* k : kUnsupported) {
      if (name == k) return shell::fail("Unsupported transformation in input: " + name);
    }
    return shell::fail("Unknown transformation: " + name);
  }

  // The values tree is either an annotation array for base or an object whose keys are escaped
  // dotted paths relative to base; each key is split by parse_path and appended, so nested objects
  // address deeper places.
  shell::Result<void> walk(const Json& tree, std::vector<std::string>& base) {
    if (tree.is_array()) return apply(base, tree);
    if (!tree.is_object()) return shell::fail("invalid annotation");
    for (auto it = tree.begin(); it != tree.end(); ++it) {
      auto keys = parse_path(it.key(), version);
      if (!keys) return shell::fail(keys.error());
      std::vector<std::string> full = base;
      full.insert(full.end(), keys->begin(), keys->end());
      if (auto r = walk(it.value(), full); !r) return r;
    }
    return {};
  }
};

constexpr std::int64_t kMsPerDay = 86400000;
// 100,000,000 days in milliseconds, 8.64e15, well inside the 64-bit range.
constexpr std::int64_t kMaxDateMs = 100000000 * kMsPerDay;

// Division rounding toward minus infinity: floor_div(-1, 86400000) is -1 where plain division
// gives 0, so times before 1970 land on the previous day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back: exact over the whole
// range of the web platform's dates, where the C library's calendar calls are not portable.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Counts years from March so the leap day falls last; for 1970-01-01, y becomes 1969, era 4, yoe
  // 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  int month, day;
};
// The inverse of days_from_civil: day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, so
// month 1, day 1 and year 369 + 1600 + 1 = 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// Exactly `count` decimal digits.
template <typename Int>
bool digits(const char* p, int count, Int& out) {
  // Reads exactly count characters from p, so the caller must make sure that many exist;
  // parse_iso_date does so by fixing the text length first.
  out = 0;
  for (int i = 0; i < count; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    out = out * 10 + (p[i] - '0');
  }
  return true;
}

struct TooDeep {};

}  // namespace

Parsed parse(const std::string& text) {
  try {
    Json value = Json::parse(
        text,
        [](int depth, Json::parse_event_t event, Json&) {
          // Stop at once: building (or even skipping) the rest would cost memory per level.
          if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
              depth >= kMaxNesting)
            throw TooDeep{};
          return true;
        },
        false);
    if (value.is_discarded()) return {Json(), ParseFailure::Syntax};
    return {std::move(value), std::nullopt};
  } catch (const TooDeep&) {
    return {Json(), ParseFailure::TooDeep};
  }
}

Json date(std::int64_t epoch_ms) { return Json{{kMarker, "Date"}, {"value", iso_date(epoch_ms)}}; }
Json undefined() { return Json{{kMarker, "undefined"}, {"value", nullptr}}; }

std::string iso_date(std::int64_t epoch_ms) {
  // For epoch_ms -1, days is -1 and in_day 86399999, which gives 1969-12-31T23:59:59.999Z.
  std::int64_t days = floor_div(epoch_ms, kMsPerDay);
  std::int64_t in_day = epoch_ms - days * kMsPerDay;
  auto [y, mo, d] = civil_from_days(days);
  // Years outside 0..9999 take a sign and six digits, as the web platform writes them.
  char year[24];  // room for any 64-bit year, which the compiler cannot rule out
  // Year 10000 is written "+010000" and year -1 is written "-000001".
  if (y >= 0 && y <= 9999) std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(y));
  else std::snprintf(year, sizeof year, "%c%06lld", y < 0 ? '-' : '+', static_cast<long long>(y < 0 ? -y : y));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s-%02d-%02dT%02d:%02d:%02d.%03dZ", year, mo, d, static_cast<int>(in_day / 3600000),
                static_cast<int>(in_day / 60000 % 60), static_cast<int>(in_day / 1000 % 60),
                static_cast<int>(in_day % 1000));
  return buf;
}

shell::Result<std::int64_t> parse_iso_date(const std::string& text) {
  // "YYYY" or "+YYYYYY" / "-YYYYYY", then "-MM-DDTHH:MM:SS.mmmZ".
  const std::size_t year_len = text.size() == 24 ? 4 : text.size() == 27 ? 7 : 0;
  // A 24-character text has a four-digit year and a 27-character one a signed six-digit year; any
  // other length is refused before any character is read.
  if (year_len == 0) return shell::fail("Invalid date");
  std::int64_t y = 0;
  int mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  const char* t = text.c_str();
  bool ok = year_len == 4 ? digits(t, 4, y) : (t[0] == '+' || t[0] == '-') && digits(t + 1, 6, y);
  if (year_len == 7 && t[0] == '-') {
    if (y == 0) ok = false;  // the web platform never writes "-000000"
    y = -y;
  }
  t += year_len;
  ok = ok && t[0] == '-' && digits(t + 1, 2, mo) && t[3] == '-' && digits(t + 4, 2, d) && t[6] == 'T' &&
       digits(t + 7, 2, h) && t[9] == ':' && digits(t + 10, 2, mi) && t[12] == ':' && digits(t + 13, 2, s) &&
       t[15] == '.' && digits(t + 16, 3, ms) && t[19] == 'Z';
  if (!ok || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return shell::fail("Invalid date");
  // The time-of-day part is at most 86,399,999 ms, which fits in int before it is added to the
  // 64-bit day total.
  std::int64_t epoch_ms = days_from_civil(y, mo, d) * kMsPerDay + ((h * 60 + mi) * 60 + s) * 1000 + ms;
  // The web platform's dates reach 100,000,000 days either side of 1970.
  if (epoch_ms > kMaxDateMs || epoch_ms < -kMaxDateMs) return shell::fail("Invalid date");
  return epoch_ms;
}

// Doubles backslashes and escapes dots, so "a.b" becomes "a\.b"; parse_path with version 1 or more
// turns that back into the single key.
std::string escape_key(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '\\') out += "\\\\";
    else if (c == '.') out += "\\.";
    else out += c;
  }
  return out;
}

shell::Result<std::vector<std::string>> parse_path(const std::string& text, int version) {
  // "" names the member "" (the client writes it so); the root is never named by a path.
  std::vector<std::string> keys;
  std::string cur;
  // Splits on unescaped dots: "a\.b.c" gives ["a.b", "c"]. A backslash before a dot is always an
  // escaped dot; with version 0 any other backslash is kept as it is, while version 1 or more
  // accepts only a doubled backslash and refuses a lone one.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '.') {
      cur += '.';
      ++i;
    } else if (c == '\\' && version >= 1) {
      if (i + 1 < text.size() && text[i + 1] == '\\') {
        cur += '\\';
        ++i;
      } else {
        return shell::fail("invalid path");
      }
    } else if (c == '.') {
      keys.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last key is pushed even when it is empty, so "a." gives ["a", ""] and "" gives [""].
  keys.push_back(std::move(cur));
  for (const auto& k : keys) {
    if (forbidden_key(k)) return shell::fail(k + " is not allowed as a property");
  }
  return keys;
}

// meta is added only when some placeholder was found, so a plain answer encodes as {"json":
// value}.
Json encode(const Json& value) {
  Json plain;
  Json values = Json::object();
  std::vector<std::string> path;
  bool root_annotated = false;
  walk_encode(value, plain, path, values, root_annotated);
  Json env = Json::object();
  env["json"] = plain;
  if (root_annotated || !values.empty()) {
    env["meta"] = Json{{"values", values}, {"v", 1}};
  }
  return env;
}

shell::Result<Decoded> decode(const Json& envelope) {
  if (!envelope.is_object() || !envelope.contains("json")) return shell::fail("Malformed envelope: missing json");
  Decoder dec;
  dec.root = envelope["json"];
  drop_proto(dec.root);
  auto meta_it = envelope.find("meta");
  // A missing or null meta means no annotations; the version stays 0 unless meta.v is present, and
  // it must then be an integer.
  if (meta_it != envelope.end() && !meta_it->is_null()) {
    const Json& meta = *meta_it;
    if (!meta.is_object()) return shell::fail("Malformed envelope: meta is not an object");
    if (auto v = meta.find("v"); v != meta.end()) {
      if (!v->is_number_integer()) return shell::fail("Malformed envelope: bad version");
      dec.version = v->get<int>();
    }
    if (auto values = meta.find("values"); values != meta.end()) {
      std::vector<std::string> base;
      // The first failing annotation stops decoding, and its message becomes the error.
      if (auto r = dec.walk(*values, base); !r) return shell::fail(r.error());
    }
    if (auto refs = meta.find("referentialEqualities"); refs != meta.end()) {
      // Inputs are plain trees; shared objects would only repeat what is written in full.
      (void)refs;
    }
  }
  return Decoded{std::move(dec.root), dec.root_undefined};
}

}  // namespace devservice::typed_json

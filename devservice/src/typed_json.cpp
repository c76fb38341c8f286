#include "typed_json.hpp"

#include <cstdio>
#include <ctime>

namespace devservice::typed_json {
namespace {

// A key no real answer member can carry marks the placeholders.
const std::string kMarker = std::string("\x01typed");

bool is_marker(const Json& v) {
  return v.is_object() && v.size() == 2 && v.contains(kMarker) && v.contains("value");
}

std::string join_path(const std::vector<std::string>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += '.';
    out += escape_key(keys[i]);
  }
  return out;
}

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
      walk_encode(it.value(), out[it.key()], path, values, root_annotated);
      path.pop_back();
    }
  } else if (in.is_array()) {
    out = Json::array();
    for (std::size_t i = 0; i < in.size(); ++i) {
      path.push_back(std::to_string(i));
      out.push_back(nullptr);
      walk_encode(in[i], out.back(), path, values, root_annotated);
      path.pop_back();
    }
  } else {
    out = in;
  }
}

void drop_proto(Json& v) {
  if (v.is_object()) {
    v.erase("__proto__");
    for (auto& member : v) drop_proto(member);
  } else if (v.is_array()) {
    for (auto& member : v) drop_proto(member);
  }
}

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
      unsigned long idx = std::strtoul(k.c_str(), &end, 10);
      if (k.empty() || *end || idx >= cur->size()) return nullptr;
      cur = &(*cur)[idx];
    } else {
      return nullptr;
    }
  }
  return cur;
}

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
    static const char* known[] = {"bigint", "Error", "regexp", "set", "map", "number", "URL", "class", "symbol", "custom"};
    for (const char* k : known) {
      if (name == k) return shell::fail("Unsupported transformation in input: " + name);
    }
    return shell::fail("Unknown transformation: " + name);
  }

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

}  // namespace

Json date(std::int64_t epoch_ms) { return Json{{kMarker, "Date"}, {"value", iso_date(epoch_ms)}}; }
Json undefined() { return Json{{kMarker, "undefined"}, {"value", nullptr}}; }

std::string iso_date(std::int64_t epoch_ms) {
  std::int64_t secs = epoch_ms >= 0 ? epoch_ms / 1000 : -((-epoch_ms + 999) / 1000);
  int ms = static_cast<int>(epoch_ms - secs * 1000);
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

shell::Result<std::int64_t> parse_iso_date(const std::string& text) {
  int y, mo, d, h, mi, s, ms;
  char z;
  if (text.size() != 24 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &y, &mo, &d, &h, &mi, &s, &ms, &z) != 8 ||
      z != 'Z' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) {
    return shell::fail("Invalid date");
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
}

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
  std::vector<std::string> keys;
  if (text.empty()) return keys;
  std::string cur;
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
  keys.push_back(std::move(cur));
  for (const auto& k : keys) {
    if (forbidden_key(k)) return shell::fail(k + " is not allowed as a property");
  }
  return keys;
}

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
  if (meta_it != envelope.end() && !meta_it->is_null()) {
    const Json& meta = *meta_it;
    if (!meta.is_object()) return shell::fail("Malformed envelope: meta is not an object");
    if (auto v = meta.find("v"); v != meta.end()) {
      if (!v->is_number_integer()) return shell::fail("Malformed envelope: bad version");
      dec.version = v->get<int>();
    }
    if (auto values = meta.find("values"); values != meta.end()) {
      std::vector<std::string> base;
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

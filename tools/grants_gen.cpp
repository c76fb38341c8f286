// Capability files name commands by group for a set of windows and page kind;
// the program only ever sees the resolved outcome: one list of entries per
// command name, the numbered command scopes and the global scopes.
#include "grants_gen.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include "gen_text.hpp"

namespace tools {

using nlohmann::json;

namespace {

[[noreturn]] void bad(const std::string& what) { throw std::runtime_error("capabilities: " + what); }

std::string substitute(const std::string& text, const json& settings) {
  return substitute_names(text, [&](const std::string& name) {
    if (!settings.contains(name) || !settings[name].is_string()) bad("unknown setting ${" + name + "}");
    std::string value = settings[name];
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value;
  });
}

json substitute_all(const json& value, const json& settings) {
  if (value.is_string()) return substitute(value.get<std::string>(), settings);
  if (value.is_array() || value.is_object()) {
    json out = value;
    for (auto& [k, v] : out.items()) v = substitute_all(v, settings);
    return out;
  }
  return value;
}

json string_list(const json& file, const char* key) {
  json list = file.value(key, json::array());
  if (!list.is_array()) bad(std::string(key) + " must be a list");
  for (const auto& s : list)
    if (!s.is_string()) bad(std::string(key) + " must hold texts");
  return list;
}

json resolve_scope(const json& scope, const json& settings) {
  if (!scope.is_object()) bad("a scope must be an object");
  json out = {{"allow", json::array()}, {"deny", json::array()}};
  for (const char* side : {"allow", "deny"}) {
    if (!scope.contains(side)) continue;
    if (!scope[side].is_array()) bad(std::string("scope ") + side + " must be a list");
    out[side] = substitute_all(scope[side], settings);
  }
  return out;
}

}  // namespace

json resolve_bridge_grants(const json& capabilities, const json& settings) {
  json files = capabilities.is_array() ? capabilities : json::array({capabilities});
  json allowed = json::object(), denied = json::object();
  json command_scopes = json::object(), global_scopes = json::object();

  for (const auto& file : files) {
    if (!file.is_object()) bad("a capability file must hold an object");
    const std::string pages = file.value("pages", "local");
    if (pages != "local" && pages != "remote") bad("pages must be \"local\" or \"remote\"");
    json windows = string_list(file, "windows");
    json webviews = string_list(file, "webviews");
    json remote = string_list(file, "remoteUrls");
    if (windows.empty() && webviews.empty()) bad("a capability needs a window or web-view pattern");

    std::map<std::string, json> named_scopes;
    const json scopes = file.value("scopes", json::object());
    for (const auto& [name, scope] : scopes.items()) named_scopes[name] = resolve_scope(scope, settings);
    const json scoped = file.value("commandScopes", json::object());

    auto add = [&](json& table, const json& commands) {
      if (!commands.is_object()) bad("commands must map groups to lists");
      for (const auto& [group, names] : commands.items()) {
        if (!names.is_array()) bad("commands of " + group + " must be a list");
        for (const auto& n : names) {
          if (!n.is_string()) bad("command names must be texts");
          const std::string command = "plugin:" + group + "|" + n.get<std::string>();
          json entry = {{"page", pages},
                        {"remoteUrls", remote},
                        {"windows", windows},
                        {"webviews", webviews},
                        {"scope", nullptr}};
          if (scoped.contains(command)) {
            const json& link = scoped[command];
            if (!link.contains("id") || !link["id"].is_number_unsigned()) bad(command + ": scope id must be a number");
            const std::string scope_name = link.value("scope", "");
            auto found = named_scopes.find(scope_name);
            if (found == named_scopes.end()) bad(command + ": unknown scope " + scope_name);
            const std::string id = std::to_string(link["id"].get<std::uint64_t>());
            if (command_scopes.contains(id) && command_scopes[id] != found->second)
              bad("scope number " + id + " used for two different scopes");
            command_scopes[id] = found->second;
            entry["scope"] = link["id"];
          }
          table[command].push_back(entry);
        }
      }
    };
    add(allowed, file.value("commands", json::object()));
    add(denied, file.value("deniedCommands", json::object()));
    const json globals = file.value("globalScopes", json::object());
    for (const auto& [service, scope] : globals.items()) {
      json resolved = resolve_scope(scope, settings);
      if (global_scopes.contains(service)) {
        for (const char* side : {"allow", "deny"})
          for (const auto& v : resolved[side]) global_scopes[service][side].push_back(v);
      } else {
        global_scopes[service] = resolved;
      }
    }
  }
  return {{"allowed", allowed},
          {"denied", denied},
          {"commandScopes", command_scopes},
          {"globalScopes", global_scopes},
          {"appCommandsUnderGrants", false}};
}

namespace {

std::string cpp_string(const std::string& s) { return json(s).dump(); }

// A constant table of `type` named `name`, one row a line.
std::string cpp_table(const std::string& type, const std::string& name, const std::vector<std::string>& rows) {
  std::string out = "constexpr std::array<" + type + ", " + std::to_string(rows.size()) + "> " + name + "{{\n";
  for (const auto& row : rows) out += "    " + row + ",\n";
  return out + "}};\n\n";
}

// The distinct string lists of the entries (window, web-view and remote URL
// patterns), each written once: their texts in kStrings, each list a span of it.
class ListPool {
 public:
  std::size_t add(const json& list) {
    auto [it, fresh] = index_.emplace(list.dump(), spans_.size());
    if (fresh) {
      spans_.push_back("{" + std::to_string(strings_.size()) + ", " + std::to_string(list.size()) + "}");
      for (const auto& s : list) strings_.push_back(cpp_string(s));
    }
    return it->second;
  }
  std::string emit() const {
    return cpp_table("std::string_view", "kStrings", strings_) + cpp_table("Span", "kLists", spans_);
  }

 private:
  std::map<std::string, std::size_t> index_;
  std::vector<std::string> strings_, spans_;
};

void add_entries(std::vector<std::string>& rows, ListPool& lists, bool denied, const json& table) {
  for (const auto& [name, entries] : table.items())
    for (const auto& e : entries)
      rows.push_back("{" + cpp_string(name) + ", " + (denied ? "true" : "false") + ", shell::PageKind::" +
                     e["page"].get<std::string>() + ", " + std::to_string(lists.add(e["remoteUrls"])) + ", " +
                     std::to_string(lists.add(e["windows"])) + ", " + std::to_string(lists.add(e["webviews"])) + ", " +
                     (e["scope"].is_null() ? std::string("false, 0") : "true, " + e["scope"].dump()) + "}");
}

// Scope values are kept as their JSON text and parsed when the context is built.
std::vector<std::string> scope_rows(const json& scopes, bool numbered) {
  std::vector<std::string> rows;
  for (const auto& [key, scope] : scopes.items())
    rows.push_back("{" + (numbered ? key + "u, \"\"" : "0, " + cpp_string(key)) + ", " + cpp_string(scope.dump()) +
                   "}");
  return rows;
}

// clang-format off
constexpr const char* kPreamble = R"CPP(// Generated from host/capabilities/ and host/settings.json. Do not edit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/bounded_json.hpp"
#include "shell/grants.hpp"

namespace harbourfox_desktop_lib::generated {

namespace {

struct Span {
  std::size_t first, count;
};

struct EntryRow {
  std::string_view command;
  bool denied;
  shell::PageKind page;
  std::size_t remote_urls, windows, webviews;  // into kLists
  bool scoped;
  std::uint64_t scope;
};

struct ScopeRow {
  std::uint64_t id;
  std::string_view service;
  std::string_view scope;  // {"allow": [...], "deny": [...]}
};

)CPP";

constexpr const char* kBuilder = R"CPP(std::vector<std::string> list(std::size_t index) {
  const Span& span = kLists[index];
  return std::vector<std::string>(kStrings.begin() + span.first, kStrings.begin() + span.first + span.count);
}

// The shell's parser, compiled once in the shell, rather than the library's
// templates compiled again here.
shell::Scope scope(std::string_view text) {
  const auto value = shell::parse_bounded_json(text);
  if (!value) throw std::runtime_error("grants: " + value.error());
  shell::Scope out;
  for (const auto& v : value->at("allow")) out.allow.push_back(v);
  for (const auto& v : value->at("deny")) out.deny.push_back(v);
  return out;
}

}  // namespace

shell::BridgeGrants make_bridge_grants() {
  shell::BridgeGrants g;
  for (const EntryRow& row : kEntries) {
    shell::GrantEntry entry{row.page, list(row.remote_urls), list(row.windows), list(row.webviews), {}};
    if (row.scoped) entry.scope = row.scope;
    (row.denied ? g.denied : g.allowed)[std::string(row.command)].push_back(std::move(entry));
  }
  for (const ScopeRow& row : kCommandScopes) g.command_scopes[row.id] = scope(row.scope);
  for (const ScopeRow& row : kGlobalScopes) g.global_scopes[std::string(row.service)] = scope(row.scope);
  g.app_commands_under_grants = false;
  return g;
}

}  // namespace harbourfox_desktop_lib::generated
)CPP";
// clang-format on

}  // namespace

json read_capabilities(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  json all = json::array();
  if (!fs::is_directory(dir)) return all;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + f.string());
    try {
      all.push_back(json::parse(in));
    } catch (const json::exception& e) {
      throw std::runtime_error("cannot parse " + f.string() + ": " + e.what());
    }
  }
  return all;
}

std::string emit_bridge_grants(const json& capabilities, const json& settings) {
  const json g = resolve_bridge_grants(capabilities, settings);
  ListPool lists;
  std::vector<std::string> entries;
  add_entries(entries, lists, false, g["allowed"]);
  add_entries(entries, lists, true, g["denied"]);
  return kPreamble + lists.emit() + cpp_table("EntryRow", "kEntries", entries) +
         cpp_table("ScopeRow", "kCommandScopes", scope_rows(g["commandScopes"], true)) +
         cpp_table("ScopeRow", "kGlobalScopes", scope_rows(g["globalScopes"], false)) + kBuilder;
}

}  // namespace tools

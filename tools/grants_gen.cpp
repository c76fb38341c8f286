// Capability files name commands by group for a set of windows and page kind;
// the program only ever sees the resolved outcome: one list of entries per
// command name, the numbered command scopes and the global scopes.
#include "grants_gen.hpp"

#include <map>
#include <regex>
#include <stdexcept>

namespace tools {

using nlohmann::json;

namespace {

[[noreturn]] void bad(const std::string& what) { throw std::runtime_error("capabilities: " + what); }

std::string substitute(const std::string& text, const json& settings) {
  static const std::regex kSettingRe(R"(\$\{([A-Za-z0-9_]+)\})");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), kSettingRe);
  std::size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    if (!settings.contains(name) || !settings[name].is_string()) bad("unknown setting ${" + name + "}");
    std::string value = settings[name];
    while (!value.empty() && value.back() == '/') value.pop_back();
    out += text.substr(last, it->position() - last) + value;
    last = it->position() + it->length();
  }
  return out + text.substr(last);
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
    for (const auto& [name, scope] : scopes.items())
      named_scopes[name] = resolve_scope(scope, settings);
    const json scoped = file.value("commandScopes", json::object());

    auto add = [&](json& table, const json& commands) {
      if (!commands.is_object()) bad("commands must map groups to lists");
      for (const auto& [group, names] : commands.items()) {
        if (!names.is_array()) bad("commands of " + group + " must be a list");
        for (const auto& n : names) {
          if (!n.is_string()) bad("command names must be texts");
          const std::string command = "plugin:" + group + "|" + n.get<std::string>();
          json entry = {{"page", pages}, {"remoteUrls", remote}, {"windows", windows},
                        {"webviews", webviews}, {"scope", nullptr}};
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

std::string cpp_string_list(const json& list) {
  std::string out = "{";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + cpp_string(list[i]);
  return out + "}";
}

std::string cpp_scope(const json& scope) {
  // Scope values are rebuilt from their JSON text when the context is built.
  auto values = [](const json& list) {
    std::string out = "{";
    for (std::size_t i = 0; i < list.size(); ++i)
      out += std::string(i ? ", " : "") + "nlohmann::json::parse(" + cpp_string(list[i].dump()) + ")";
    return out + "}";
  };
  return "shell::Scope{" + values(scope["allow"]) + ", " + values(scope["deny"]) + "}";
}

void emit_table(std::string& out, const char* field, const json& table) {
  for (const auto& [name, entries] : table.items()) {
    out += "  g." + std::string(field) + "[" + cpp_string(name) + "] = {\n";
    for (const auto& e : entries) {
      out += "      entry(shell::PageKind::" + e["page"].get<std::string>() + ", " + cpp_string_list(e["remoteUrls"]) +
             ", " + cpp_string_list(e["windows"]) + ", " + cpp_string_list(e["webviews"]) + ", " +
             (e["scope"].is_null() ? std::string("std::nullopt") : e["scope"].dump() + "u") + "),\n";
    }
    out += "  };\n";
  }
}

}  // namespace

std::string emit_bridge_grants(const json& capabilities, const json& settings) {
  const json g = resolve_bridge_grants(capabilities, settings);
  std::string out =
      "// Generated from host/capabilities/ and host/settings.json. Do not edit.\n"
      "#include <cstdint>\n#include <optional>\n#include <string>\n#include <vector>\n\n"
      "#include \"shell/grants.hpp\"\n\n"
      "namespace harbourfox_desktop_lib::generated {\n\nnamespace {\n\n"
      "shell::GrantEntry entry(shell::PageKind page, std::vector<std::string> remote,\n"
      "                        std::vector<std::string> windows, std::vector<std::string> webviews,\n"
      "                        std::optional<std::uint64_t> scope) {\n"
      "  return shell::GrantEntry{page, std::move(remote), std::move(windows), std::move(webviews), scope};\n"
      "}\n\n}  // namespace\n\n"
      "shell::BridgeGrants make_bridge_grants() {\n  shell::BridgeGrants g;\n";
  emit_table(out, "allowed", g["allowed"]);
  emit_table(out, "denied", g["denied"]);
  for (const auto& [id, scope] : g["commandScopes"].items())
    out += "  g.command_scopes[" + id + "u] = " + cpp_scope(scope) + ";\n";
  for (const auto& [service, scope] : g["globalScopes"].items())
    out += "  g.global_scopes[" + cpp_string(service) + "] = " + cpp_scope(scope) + ";\n";
  out += "  g.app_commands_under_grants = false;\n  return g;\n}\n\n}  // namespace harbourfox_desktop_lib::generated\n";
  return out;
}

}  // namespace tools

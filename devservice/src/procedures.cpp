/*
 * Routes calls by procedure path to handlers over the Model and turns their results or failures
 * into an answer element with an HTTP status. A table built once maps each path to its kind, query
 * or mutation, and a handler lambda. Call checks the path, the method, the caller and any input
 * problem in that order, decodes the optional envelope with typed_json, and runs the handler with
 * an Input view. Input reads members by name and raises BadRequest with a uniform "Invalid input"
 * message. ServiceError carries expected failures; any other exception becomes an Internal error.
 */
#include "procedures.hpp"

#include <functional>
#include <iostream>
#include <map>

namespace devservice {
namespace {

namespace tj = typed_json;

// Always throws, so no caller continues past a bad input.
[[noreturn]] void bad_input(const std::string& message) { throw ServiceError{ErrorKind::BadRequest, message}; }

// Typed access to a decoded input object.
class Input {
 public:
  // Input keeps a reference to the decoded value and must not outlive it. The undefined flag marks
  // a call that carried no input at all.
  Input(const Json& value, bool undefined) : value_(value), undefined_(undefined) {}

  // A required member needs an object input. An undefined input fails here, unlike with the
  // optional readers.
  void require_object() const {
    if (undefined_ || !value_.is_object()) bad_input("Invalid input: expected an object");
  }

  std::string text(const char* name) const {
    require_object();
    auto it = value_.find(name);
    // A missing member and a non-string member both report "must be a string".
    if (it == value_.end() || !it->is_string()) wrong_type(name, "a string");
    return it->get<std::string>();
  }

  // Absent, null and undefined all read as none; so does every member of an absent input.
  std::optional<std::string> optional_text(const char* name) const {
    const Json* m = optional_member(name);
    if (!m) return std::nullopt;
    if (!m->is_string()) wrong_type(name, "a string");
    return m->get<std::string>();
  }

  std::optional<std::int64_t> optional_integer(const char* name) const {
    const Json* m = optional_member(name);
    if (!m) return std::nullopt;
    // Integers pass, and so do floats with no fraction: 20.0 reads as 20, while 20.5 is refused.
    if (!m->is_number_integer() &&
        !(m->is_number_float() && m->get<double>() == static_cast<std::int64_t>(m->get<double>())))
      wrong_type(name, "a whole number");
    return m->is_number_integer() ? m->get<std::int64_t>() : static_cast<std::int64_t>(m->get<double>());
  }

  std::optional<bool> optional_bool(const char* name) const {
    const Json* m = optional_member(name);
    if (!m) return std::nullopt;
    if (!m->is_boolean()) wrong_type(name, "a boolean");
    return m->get<bool>();
  }

  std::vector<FileInput> files(const char* name) const {
    require_object();
    std::vector<FileInput> out;
    auto it = value_.find(name);
    // An absent or null list gives an empty vector. Handlers decide whether empty is allowed;
    // checkin refuses it.
    if (it == value_.end() || it->is_null()) return out;
    if (!it->is_array()) wrong_type(name, "a list");
    for (const auto& f : *it) {
      // One malformed element fails the whole input, naming the list member.
      if (!f.is_object() || !f.contains("path") || !f["path"].is_string() || !f.contains("content") ||
          !f["content"].is_string())
        bad_input(std::string("Invalid input: every element of \"") + name + "\" needs a text path and content");
      out.push_back({f["path"].get<std::string>(), f["content"].get<std::string>()});
    }
    return out;
  }

 private:
  [[noreturn]] static void wrong_type(const char* name, const char* what) {
    bad_input(std::string("Invalid input: \"") + name + "\" must be " + what);
  }

  // The member, or null when it is absent, null, or the whole input is undefined.
  const Json* optional_member(const char* name) const {
    // The undefined check comes before require_object, so an absent input reads every optional
    // member as none instead of failing.
    if (undefined_) return nullptr;
    require_object();
    auto it = value_.find(name);
    if (it == value_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  const Json& value_;
  bool undefined_;
};

using Handler = std::function<Json(Model&, const User&, const Input&)>;

struct Procedure {
  // The kind is compared with the request's method before the caller is looked at.
  ProcedureKind kind;
  Handler handler;
};

using Table = std::map<std::string, Procedure>;

void add_catalog(Table& t) {
  t["catalog.listPlants"] = {ProcedureKind::Query,
                             [](Model& m, const User&, const Input&) { return m.catalogue.list_plants(); }};
  t["catalog.listMachines"] = {ProcedureKind::Query,
                               [](Model& m, const User&, const Input&) { return m.catalogue.list_machines(); }};
  t["catalog.getMachine"] = {ProcedureKind::Query, [](Model& m, const User&, const Input& in) {
                               return m.catalogue.get_machine(in.text("id"));
                             }};
  t["catalog.listReviewers"] = {ProcedureKind::Query, [](Model& m, const User& u, const Input& in) {
                                  // Without an explicit exclusion the caller never reviews their own work.
                                  return m.users.list_reviewers(in.optional_text("excludeUserId").value_or(u.id));
                                }};
  t["catalog.importDemoData"] = {ProcedureKind::Mutation,
                                 [](Model& m, const User&, const Input&) { return m.import_demo_data(); }};
  t["catalog.createImportTarget"] = {ProcedureKind::Mutation, [](Model& m, const User&, const Input& in) {
                                       return m.catalogue.create_import_target(in.text("machineName"),
                                                                               in.text("deviceKind"));
                                     }};
}

void add_component(Table& t) {
  t["component.list"] = {ProcedureKind::Query,
                         [](Model& m, const User&, const Input&) { return m.components.list_components(); }};
  t["component.checkout"] = {ProcedureKind::Mutation, [](Model& m, const User& u, const Input& in) {
                               return m.components.checkout(u, in.text("componentId"));
                             }};
  t["component.checkin"] = {ProcedureKind::Mutation, [](Model& m, const User& u, const Input& in) {
                              CheckinInput c;
                              c.component_id = in.text("componentId");
                              c.message = in.text("message");
                              // An absent crId becomes an empty string, which the commit store
                              // refuses as a missing change request.
                              c.cr_id = in.optional_text("crId").value_or("");
                              c.reviewer_id = in.optional_text("reviewerId");
                              // An empty reviewerId means no reviewer, not a reviewer with an
                              // empty id.
                              if (c.reviewer_id && c.reviewer_id->empty()) c.reviewer_id.reset();
                              c.files = in.files("files");
                              return m.commits.checkin(u, c);
                            }};
}

void add_cr(Table& t) {
  t["cr.listByMachine"] = {ProcedureKind::Query, [](Model& m, const User&, const Input& in) {
                             return m.catalogue.list_change_requests(in.text("machineId"),
                                                                     in.optional_bool("activeOnly").value_or(false));
                           }};
}

void add_commit(Table& t) {
  t["commit.listByMachine"] = {ProcedureKind::Query, [](Model& m, const User&, const Input& in) {
                                 // The limit defaults to 50. Anything outside 1 to 500 is refused,
                                 // so the later cast to int cannot overflow.
                                 std::int64_t limit = in.optional_integer("limit").value_or(50);
                                 if (limit < 1 || limit > 500)
                                   bad_input("Invalid input: \"limit\" must lie between 1 and 500");
                                 auto kind = in.optional_text("kind");
                                 // An empty kind filter is treated as no filter.
                                 if (kind && kind->empty()) kind.reset();
                                 return m.commits.list_commits(in.text("machineId"), static_cast<int>(limit), kind);
                               }};
  t["commit.get"] = {ProcedureKind::Query,
                     [](Model& m, const User&, const Input& in) { return m.commits.get_commit(in.text("id")); }};
  t["commit.acknowledgeDrift"] = {ProcedureKind::Mutation, [](Model& m, const User& u, const Input& in) {
                                    return m.commits.acknowledge_drift(u, in.text("commitId"), in.text("reason"));
                                  }};
  t["commit.restore"] = {ProcedureKind::Mutation, [](Model& m, const User& u, const Input& in) {
                           return m.commits.restore(u, in.text("commitId"), in.optional_text("crId").value_or(""));
                         }};
  t["commit.compare"] = {ProcedureKind::Query, [](Model& m, const User&, const Input& in) {
                           return m.commits.compare(in.text("fromId"), in.text("toId"));
                         }};
  t["commit.getBlobContent"] = {ProcedureKind::Query, [](Model& m, const User&, const Input& in) {
                                  return m.objects.blob_content(in.text("sha"));
                                }};
  t["commit.getSemanticDiff"] = {ProcedureKind::Query, [](Model& m, const User&, const Input& in) {
                                   auto old_sha = in.optional_text("oldSha"), new_sha = in.optional_text("newSha");
                                   // Either side may be missing, for an added or removed file, but
                                   // not both. An empty string counts as missing.
                                   if ((!old_sha || old_sha->empty()) && (!new_sha || new_sha->empty()))
                                     bad_input("Invalid input: \"oldSha\" or \"newSha\" is required");
                                   return m.objects.semantic_diff(old_sha, new_sha, in.text("path"));
                                 }};
}

// The procedures by path, one group per router.
const Table& table() {
  // The table is built on first use. Static local initialisation runs once even with concurrent
  // callers, and later calls only read it.
  static const Table kProcedures = [] {
    Table t;
    add_catalog(t);
    add_component(t);
    add_cr(t);
    add_commit(t);
    return t;
  }();
  return kProcedures;
}

}  // namespace

CallOutcome error_outcome(ErrorKind kind, const std::string& message, const std::string& path) {
  // The error carries the message, a numeric code, and data holding the kind's name, HTTP status
  // and path. It is encoded with typed_json and returned with that same status.
  Json shape{{"message", message},
             {"code", error_kind_code(kind)},
             {"data", Json{{"code", error_kind_name(kind)}, {"httpStatus", error_kind_status(kind)}, {"path", path}}}};
  return CallOutcome{Json{{"error", tj::encode(shape)}}, error_kind_status(kind)};
}

bool Procedures::exists(const std::string& path) { return table().count(path) > 0; }

CallOutcome Procedures::call(const std::string& path, ProcedureKind method, const std::optional<User>& user,
                             const std::string& auth_problem, const Json* envelope,
                             const std::optional<ServiceError>& input_problem) {
  auto it = table().find(path);
  // An unknown path is reported before anything else, whatever the method or caller.
  if (it == table().end())
    return error_outcome(ErrorKind::NotFound, "No procedure found on path \"" + path + "\"", path);
  // A wrong method is reported even to callers without a token, and names the verb the procedure
  // expects.
  if (it->second.kind != method) {
    return error_outcome(
        ErrorKind::MethodNotSupported,
        it->second.kind == ProcedureKind::Query ? "Queries are sent with GET" : "Mutations are sent with POST", path);
  }
  if (!user) return error_outcome(ErrorKind::Unauthorized, auth_problem, path);
  // Input problems found while reading the request are reported only after the caller is accepted.
  if (input_problem) return error_outcome(input_problem->kind, input_problem->message, path);

  // With no envelope, the handler sees a null value marked undefined, the absent input.
  tj::Decoded decoded{Json(nullptr), true};
  if (envelope) {
    auto d = tj::decode(*envelope);
    if (!d) return error_outcome(ErrorKind::BadRequest, "Invalid input envelope: " + d.error(), path);
    decoded = std::move(*d);
  }
  try {
    Json data = it->second.handler(model_, *user, Input(decoded.value, decoded.is_undefined));
    // A result is wrapped as result.data and returned with status 200.
    return CallOutcome{Json{{"result", Json{{"data", tj::encode(data)}}}}, 200};
  } catch (const ServiceError& e) {
    return error_outcome(e.kind, e.message, path);
  } catch (const std::exception& e) {
    // Unexpected exceptions are logged with the path. The caller gets only a generic message.
    std::cerr << "procedure " << path << " failed: " << e.what() << "\n";
    return error_outcome(ErrorKind::Internal, "Internal server error", path);
  }
}

}  // namespace devservice

#pragma once
// The named procedures below "/api/trpc": routing, input checks, answer elements.
#include <optional>
#include <string>

#include "model.hpp"

namespace devservice {

enum class ProcedureKind { Query, Mutation };

struct CallOutcome {
  Json element;  // {"result": {"data": envelope}} or {"error": envelope}
  int status = 200;
};

// Builds the answer element of a failed call.
CallOutcome error_outcome(ErrorKind kind, const std::string& message, const std::string& path);

class Procedures {
 public:
  explicit Procedures(Model& model) : model_(model) {}

  // `envelope` is null when the call carried no input at all (the absent value).
  // `user` is empty when the request had no valid token; `auth_problem` says why.
  CallOutcome call(const std::string& path, ProcedureKind method, const std::optional<User>& user,
                   const std::string& auth_problem, const Json* envelope);

  static bool exists(const std::string& path);

 private:
  Model& model_;
};

}  // namespace devservice

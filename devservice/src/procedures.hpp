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
  // `input_problem` is the failure of reading the request's inputs as a whole; it is
  // reported only once the procedure, the method and the caller have been accepted.
  CallOutcome call(const std::string& path, ProcedureKind method, const std::optional<User>& user,
                   const std::string& auth_problem, const Json* envelope,
                   const std::optional<ServiceError>& input_problem = std::nullopt);

  static bool exists(const std::string& path);

 private:
  Model& model_;
};

}  // namespace devservice

#pragma once
// The failures a call can end in, with the names, codes and HTTP statuses the answers carry.
#include <string>

namespace devservice {

enum class ErrorKind {
  ParseError,
  BadRequest,
  Unauthorized,
  Forbidden,
  NotFound,
  MethodNotSupported,
  Conflict,
  PayloadTooLarge,
  Internal
};

const char* error_kind_name(ErrorKind kind);  // "BAD_REQUEST", …
int error_kind_code(ErrorKind kind);          // the numeric code of the error shape
int error_kind_status(ErrorKind kind);        // HTTP status

// Raised inside the service's operations; turned into an answer by the dispatcher.
struct ServiceError {
  ErrorKind kind;
  std::string message;
};

}  // namespace devservice

/*
 * Maps each ErrorKind to the three things an error answer carries: a name string, a numeric code
 * for the error body, and an HTTP status. The three switches must stay in step whenever a kind is
 * added.
 */
#include "service_error.hpp"

namespace devservice {

// Each kind has its own name; the return after the switch covers a value outside the enumerators,
// such as one made by a cast, and gives the Internal name.
const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::ParseError:
      return "PARSE_ERROR";
    case ErrorKind::BadRequest:
      return "BAD_REQUEST";
    case ErrorKind::Unauthorized:
      return "UNAUTHORIZED";
    case ErrorKind::Forbidden:
      return "FORBIDDEN";
    case ErrorKind::NotFound:
      return "NOT_FOUND";
    case ErrorKind::MethodNotSupported:
      return "METHOD_NOT_SUPPORTED";
    case ErrorKind::Conflict:
      return "CONFLICT";
    case ErrorKind::PayloadTooLarge:
      return "PAYLOAD_TOO_LARGE";
    case ErrorKind::Internal:
      return "INTERNAL_SERVER_ERROR";
  }
  return "INTERNAL_SERVER_ERROR";
}

int error_kind_code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::ParseError:
      return -32700;
    case ErrorKind::BadRequest:
      return -32600;
    case ErrorKind::Unauthorized:
      return -32001;
    case ErrorKind::Forbidden:
      return -32003;
    case ErrorKind::NotFound:
      return -32004;
    case ErrorKind::MethodNotSupported:
      return -32005;
    case ErrorKind::Conflict:
      return -32009;
    case ErrorKind::PayloadTooLarge:
      return -32013;
    case ErrorKind::Internal:
      return -32603;
  }
  return -32603;
}

// ParseError and BadRequest both give 400, so the status alone does not tell them apart; the name
// and the code do.
int error_kind_status(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::ParseError:
      return 400;
    case ErrorKind::BadRequest:
      return 400;
    case ErrorKind::Unauthorized:
      return 401;
    case ErrorKind::Forbidden:
      return 403;
    case ErrorKind::NotFound:
      return 404;
    case ErrorKind::MethodNotSupported:
      return 405;
    case ErrorKind::Conflict:
      return 409;
    case ErrorKind::PayloadTooLarge:
      return 413;
    case ErrorKind::Internal:
      return 500;
  }
  return 500;
}

}  // namespace devservice

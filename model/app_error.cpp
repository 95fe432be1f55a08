/*
 * Builds the two forms in which an error leaves the program: a display line, made of a fixed
 * prefix for the kind and the carried message, and a JSON object with a fixed code for the kind.
 * The JSON message is the display line itself, so its prefix reaches the client too.
 */
#include "model/app_error.h"

#include <cstring>

#include "model/wire.h"

namespace harbinet {

std::string_view error_code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "IO_ERROR";
    case ErrorKind::Json: return "JSON_ERROR";
    case ErrorKind::Yaml: return "YAML_ERROR";
    case ErrorKind::Http: return "HTTP_ERROR";
    case ErrorKind::InvalidUrl: return "INVALID_URL";
    case ErrorKind::InvalidInput: return "INVALID_INPUT";
    case ErrorKind::Workspace: return "WORKSPACE_ERROR";
    case ErrorKind::Stream: return "STREAM_ERROR";
    case ErrorKind::Server: return "SERVER_ERROR";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "IO_ERROR";
}

static std::string_view prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "I/O error: ";
    case ErrorKind::Json: return "Serialization error: ";
    case ErrorKind::Yaml: return "YAML error: ";
    case ErrorKind::Http: return "HTTP error: ";
    case ErrorKind::InvalidUrl: return "Invalid URL: ";
    case ErrorKind::InvalidInput: return "Invalid input: ";
    case ErrorKind::Workspace: return "Workspace error: ";
    case ErrorKind::Stream: return "Stream error: ";
    case ErrorKind::Server: return "Server error: ";
  }
  return "";
}

std::string fmt_app_error(const AppError& e) {
  std::string out(prefix(e.kind));
  out += e.message;
  return out;
}

std::string app_error_to_json(const AppError& e) {
  std::string out = "{\"code\":";
  wire::append_json_string(out, error_code(e.kind));
  out += ",\"message\":";
  // Io with message "x" gives {"code":"IO_ERROR","message":"I/O error: x"}.
  wire::append_json_string(out, fmt_app_error(e));
  out += '}';
  return out;
}

std::string io_error_text(int err) {
  // strerror may reuse its buffer on a later call, so its text is copied at once.
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace harbinet

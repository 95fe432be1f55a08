#pragma once
// The one error type of every operation behind the command interface.
#include <string>
#include <string_view>

#include "model/result.h"

namespace harbinet {

enum class ErrorKind {
  Io,
  Json,
  Yaml,
  Http,
  InvalidUrl,
  InvalidInput,
  Workspace,
  Stream,
  Server,
};

struct AppError {
  ErrorKind kind;
  std::string message;  // the carried error's text or the reporting code's own text

  static AppError io(std::string m) { return {ErrorKind::Io, std::move(m)}; }
  static AppError json(std::string m) { return {ErrorKind::Json, std::move(m)}; }
  static AppError yaml(std::string m) { return {ErrorKind::Yaml, std::move(m)}; }
  static AppError http(std::string m) { return {ErrorKind::Http, std::move(m)}; }
  static AppError invalid_url(std::string m) { return {ErrorKind::InvalidUrl, std::move(m)}; }
  static AppError invalid_input(std::string m) { return {ErrorKind::InvalidInput, std::move(m)}; }
  static AppError workspace(std::string m) { return {ErrorKind::Workspace, std::move(m)}; }
  static AppError stream(std::string m) { return {ErrorKind::Stream, std::move(m)}; }
  static AppError server(std::string m) { return {ErrorKind::Server, std::move(m)}; }

  bool operator==(const AppError&) const = default;
};

std::string_view error_code(ErrorKind kind);
// The display text: the kind's template with the carried text in its hole.
std::string fmt_app_error(const AppError& e);
// The error value: {"code":...,"message":...} as compact JSON.
std::string app_error_to_json(const AppError& e);

template <class T>
using AppResult = Result<T, AppError>;

// An I/O error text from an errno value, as the operating system words it.
std::string io_error_text(int err);

}  // namespace harbinet

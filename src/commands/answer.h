#pragma once
// Answering a call: a result as compact JSON (unit as null), an AppError as
// its {code, message} value. Should writing the result fail, the call is
// rejected with the writer's error text as a JSON string.
#include <exception>
#include <string>

#include "model/app_error.h"
#include "model/wire.h"
#include "src/commands/args.h"
#include "src/commands/call.h"

namespace harbinet {

template <class T>
void resolve_with(Call& call, const T& value) {
  std::string json;
  try {
    json = wire::to_json(value);
  } catch (const std::exception& e) {
    call.reject(json_string(e.what()));
    return;
  }
  call.resolve(std::move(json));
}

inline void resolve_unit(Call& call) { call.resolve("null"); }

inline void reject_with(Call& call, const AppError& error) { call.reject(app_error_to_json(error)); }

template <class T>
void answer_result(Call& call, const AppResult<T>& result) {
  if (result) {
    resolve_with(call, *result);
  } else {
    reject_with(call, result.error());
  }
}

}  // namespace harbinet

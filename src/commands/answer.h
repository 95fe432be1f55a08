#pragma once
// Answering a call: a result as compact JSON (unit as null), an AppError as
// its {code, message} value. Should writing the result fail, the call is
// rejected with the writer's error text as a JSON string. A shell that asks
// for it gets the long texts of a result apart (Call::split_texts_from).
#include <exception>
#include <string>

#include "model/app_error.h"
#include "model/wire.h"
#include "src/commands/args.h"
#include "src/commands/call.h"

namespace harbinet {

// The marker of the texts that one answer leaves out: random, so that no
// text of the record can pass for one.
std::string long_text_marker();

template <class T>
void resolve_with(Call& call, const T& value) {
  std::string json;
  wire::LongTexts long_texts;
  long_texts.from = call.split_texts_from();
  long_texts.borrow = call.borrows_long_texts();
  try {
    if (long_texts.from > 0) {
      long_texts.marker = long_text_marker();
      json = wire::to_json_split(value, long_texts);
    } else {
      json = wire::to_json(value);
    }
  } catch (const std::exception& e) {
    call.reject(json_string(e.what()));
    return;
  }
  if (long_texts.count() > 0) {
    call.resolve_split(std::move(json), std::move(long_texts));
  } else {
    call.resolve(std::move(json));
  }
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

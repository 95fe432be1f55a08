#pragma once
// The call interface between a shell and the commands. A shell (the desktop
// window, or the headless runner harbinet-invoke) delivers each call as a
// Call: the command name, the JSON arguments, named per-call channels, and
// one answer that resolves or rejects with a JSON text. Global events leave
// through an EventSink.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/result.h"
#include "model/wire.h"

namespace harbinet {

// A per-call ordered message channel ("onProgress", "onFrame").
class Channel {
 public:
  virtual ~Channel() = default;
  // Sends one message, a JSON text; false when nobody receives any more.
  // Messages arrive in the order in which they were sent.
  virtual bool send(std::string json) = 0;
};

// The shell's global events, sent to every listener.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends `payload_json` under `event`. A failure is dropped silently.
  virtual void emit(std::string_view event, std::string payload_json) noexcept = 0;
};

class Call {
 public:
  Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  virtual ~Call() = default;

  virtual std::string_view command() const = 0;
  // The arguments: a JSON object whose keys are the argument keys.
  virtual const nlohmann::json& args() const = 0;
  // The channel passed under `key` (present in args), or why the value
  // there is not one.
  virtual Result<std::shared_ptr<Channel>, std::string> channel(std::string_view key) = 0;

  // The one answer: the first of resolve/reject is delivered and answers
  // true; every later one is ignored and answers false.
  bool resolve(std::string json) { return answer(true, std::move(json)); }
  bool reject(std::string json) { return answer(false, std::move(json)); }
  bool answered() const noexcept { return answered_.load(std::memory_order_acquire); }

  // A shell that hands long texts to its page apart from the JSON (which
  // spares escaping them here and parsing them there) answers from which
  // size on; 0, the default, for never.
  virtual std::size_t split_texts_from() const { return 0; }
  // Whether deliver_split uses the long texts before it returns, so that
  // they may point into the result instead of being copied out of it.
  virtual bool borrows_long_texts() const { return false; }
  // Resolves with `json` written by wire::to_json_split and the texts it
  // left out; like resolve, only the first answer counts.
  bool resolve_split(std::string json, wire::LongTexts texts) {
    if (answered_.exchange(true, std::memory_order_acq_rel)) return false;
    deliver_split(std::move(json), std::move(texts));
    return true;
  }

 protected:
  // Hands the answer to the shell; called at most once per call.
  virtual void deliver(bool ok, std::string json) noexcept = 0;
  // Hands a resolve_split answer to the shell. By default the texts are
  // put back into the JSON and delivered as by resolve.
  virtual void deliver_split(std::string json, wire::LongTexts texts) noexcept;

 private:
  bool answer(bool ok, std::string json) {
    if (answered_.exchange(true, std::memory_order_acq_rel)) return false;
    deliver(ok, std::move(json));
    return true;
  }

  std::atomic<bool> answered_{false};
};

// `json` with each marker string of `texts` (as to_json_split wrote it)
// replaced by its text: the JSON text to_json would have written.
std::string join_long_texts(std::string_view json, const wire::LongTexts& texts);
// The same text in order, handed out as pieces: `json_piece` gets the JSON
// between the markers, `long_text` each text where its marker stood.
void walk_long_texts(std::string_view json, const wire::LongTexts& texts,
                     const std::function<void(std::string_view)>& json_piece,
                     const std::function<void(std::string_view)>& long_text);

}  // namespace harbinet

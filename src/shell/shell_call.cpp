/*
 * Turns answers, channel messages and events into entries of the one PageQueue. A ShellCall
 * answers under its reply id, while channels and events push messages with a generation, a stream
 * name and a bound on how many are kept. PageEvents asks EventListeners for that bound first, and
 * pushes nothing when nobody listens. The listener table has its own mutex, and answers and events
 * are delivered by noexcept methods that catch what is thrown on the way.
 */
#include "src/shell/shell_call.h"

#include <algorithm>
#include <utility>

#include "model/text.h"
#include "src/commands/args.h"
#include "src/shell/bridge.h"

namespace harbinet::shell {

// The letter keeps the streams apart: channel 7 uses "c7", an event named "7" uses "e7".
PageChannel::PageChannel(std::shared_ptr<PageQueue> queue, std::uint64_t generation, std::uint64_t id,
                         std::size_t keep)
    : queue_(std::move(queue)), generation_(generation), id_(id), keep_(keep), stream_("c" + std::to_string(id)) {}

bool PageChannel::send(std::string json) {
  return queue_->push_message(generation_, stream_, keep_, channel_item(id_, json));
}

// The generation is fixed when the call is made, so a channel opened later still carries it. It is
// read through the member queue_, which must stay declared before it, as the parameter has been
// moved from by then.
ShellCall::ShellCall(std::shared_ptr<PageQueue> queue, std::uint64_t reply_id, std::string command,
                     nlohmann::json args)
    : queue_(std::move(queue)),
      reply_id_(reply_id),
      generation_(queue_->generation()),
      command_(std::move(command)),
      args_(std::move(args)) {}

// This has to happen here: once the base class's destructor runs, the overrides of this class are
// out of reach.
ShellCall::~ShellCall() {
  if (!answered()) reject(json_string(command_ + " was dropped without an answer"));
}

Result<std::shared_ptr<Channel>, std::string> ShellCall::channel(std::string_view key) {
  const auto it = args_.find(std::string(key));
  if (it == args_.end()) return unexpected(std::string("no channel under ") + std::string(key));
  auto id = channel_ref(*it);
  if (!id) return unexpected(std::move(id).error());
  return std::shared_ptr<Channel>(std::make_shared<PageChannel>(queue_, generation_, *id, keep_bound(*it)));
}

std::size_t ShellCall::split_texts_from() const { return kInlineAnswerBytes; }

void ShellCall::deliver_split(std::string json, wire::LongTexts texts) noexcept {
  try {
    PageAnswer answer;
    answer.ok = true;
    // Mended before it is counted, as a replacement can change the length.
    if (!is_valid_utf8(json)) json = to_valid_utf8(json);
    // Counted here, on the answering thread, not on the main thread.
    answer.units.push_back(utf16_length(json));
    // The JSON's length comes first, then the texts' in their order: 20 units of JSON with texts
    // of 5000 and 9 give {20, 5000, 9}.
    for (const std::string& t : texts.texts) answer.units.push_back(utf16_length(t));
    answer.json = std::move(json);
    answer.marker = std::move(texts.marker);
    answer.texts = std::move(texts.texts);
    queue_->push_reply(reply_id_, std::move(answer));
  } catch (...) {
    answer_failed();
  }
}

void ShellCall::deliver(bool ok, std::string json) noexcept {
  try {
    // Mended here, on the thread that answers (for the asynchronous
    // commands a worker), rather than on the main thread.
    if (!is_valid_utf8(json)) json = to_valid_utf8(json);
    queue_->push_reply(reply_id_, ok, std::move(json));
  } catch (...) {
    answer_failed();
  }
}

void ShellCall::answer_failed() noexcept {
  // Out of memory, most likely: the page still hears of it.
  try {
    // A second exception is swallowed, since one leaving a noexcept function would end the
    // process.
    queue_->push_reply(reply_id_, false, json_string(command_ + " could not hand its answer over"));
  } catch (...) {
  }
}

void EventListeners::listen(const std::string& event, std::uint64_t handler, std::size_t keep) {
  std::lock_guard lock(mutex_);
  // Listening again with the same id replaces its bound and adds no second entry.
  listeners_[event][handler] = keep;
}

bool EventListeners::unlisten(const std::string& event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  const auto it = listeners_.find(event);
  if (it == listeners_.end()) return false;
  const bool removed = it->second.erase(handler) != 0;
  // An event without handlers must leave the map, because keep_for takes the entry's presence to
  // mean that somebody listens.
  if (it->second.empty()) listeners_.erase(it);
  return removed;
}

bool EventListeners::has_listener(std::string_view event) const { return keep_for(event).has_value(); }

std::optional<std::size_t> EventListeners::keep_for(std::string_view event) const {
  std::lock_guard lock(mutex_);
  const auto it = listeners_.find(event);
  if (it == listeners_.end()) return std::nullopt;
  std::size_t keep = 0;
  for (const auto& [handler, k] : it->second) {
    // Zero means all, so it must win over any number: bounds 1 and 5 give 5, but 1 and 0 give 0.
    if (k == 0) return 0;
    keep = std::max(keep, k);
  }
  return keep;
}

void EventListeners::clear() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

PageEvents::PageEvents(std::shared_ptr<PageQueue> queue, std::shared_ptr<EventListeners> listeners)
    : queue_(std::move(queue)), listeners_(std::move(listeners)) {}

void PageEvents::emit(std::string_view event, std::string payload_json) noexcept {
  try {
    // The listeners' lock is already released when the message is pushed, so a handler may come or
    // go in between.
    const std::optional<std::size_t> keep = listeners_->keep_for(event);
    if (!keep) return;
    std::string stream = "e";
    stream += event;
    queue_->push_message(queue_->generation(), stream, *keep, event_item(event, payload_json));
  } catch (...) {
  }
}

}  // namespace harbinet::shell

#include "src/shell/shell_call.h"

#include <utility>

#include "src/commands/args.h"
#include "src/shell/bridge.h"

namespace harbinet::shell {

PageChannel::PageChannel(std::shared_ptr<PageQueue> queue, std::uint64_t generation, std::uint64_t id)
    : queue_(std::move(queue)), generation_(generation), id_(id) {}

bool PageChannel::send(std::string json) { return queue_->push_message(generation_, channel_item(id_, json)); }

ShellCall::ShellCall(std::shared_ptr<PageQueue> queue, std::uint64_t reply_id, std::string command,
                     nlohmann::json args)
    : queue_(std::move(queue)),
      reply_id_(reply_id),
      generation_(queue_->generation()),
      command_(std::move(command)),
      args_(std::move(args)) {}

ShellCall::~ShellCall() {
  if (!answered()) reject(json_string(command_ + " was dropped without an answer"));
}

Result<std::shared_ptr<Channel>, std::string> ShellCall::channel(std::string_view key) {
  const auto it = args_.find(std::string(key));
  if (it == args_.end()) return unexpected(std::string("no channel under ") + std::string(key));
  auto id = channel_ref(*it);
  if (!id) return unexpected(std::move(id).error());
  return std::shared_ptr<Channel>(std::make_shared<PageChannel>(queue_, generation_, *id));
}

void ShellCall::deliver(bool ok, std::string json) noexcept {
  try {
    queue_->push_reply(reply_id_, ok ? envelope_ok(json) : envelope_error(json));
  } catch (...) {
  }
}

void EventListeners::listen(const std::string& event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  listeners_[event].insert(handler);
}

bool EventListeners::unlisten(const std::string& event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  const auto it = listeners_.find(event);
  if (it == listeners_.end()) return false;
  const bool removed = it->second.erase(handler) != 0;
  if (it->second.empty()) listeners_.erase(it);
  return removed;
}

bool EventListeners::has_listener(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return listeners_.find(event) != listeners_.end();
}

void EventListeners::clear() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

PageEvents::PageEvents(std::shared_ptr<PageQueue> queue, std::shared_ptr<EventListeners> listeners)
    : queue_(std::move(queue)), listeners_(std::move(listeners)) {}

void PageEvents::emit(std::string_view event, std::string payload_json) noexcept {
  try {
    if (!listeners_->has_listener(event)) return;
    queue_->push_message(queue_->generation(), event_item(event, payload_json));
  } catch (...) {
  }
}

}  // namespace harbinet::shell

#pragma once
// The desktop shell's side of the call interface: a call that came from the
// page, its channels, and the global events, all answered through the one
// PageQueue.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/commands/call.h"
#include "src/shell/page_queue.h"

namespace harbinet::shell {

// A channel the page created; messages go to its onmessage in order while
// the page that created it is shown.
class PageChannel final : public Channel {
 public:
  // `keep`: how many of its newest messages the page needs (0: all).
  PageChannel(std::shared_ptr<PageQueue> queue, std::uint64_t generation, std::uint64_t id, std::size_t keep = 0);
  bool send(std::string json) override;

 private:
  std::shared_ptr<PageQueue> queue_;
  std::uint64_t generation_;
  std::uint64_t id_;
  std::size_t keep_;
  std::string stream_;
};

class ShellCall final : public Call {
 public:
  ShellCall(std::shared_ptr<PageQueue> queue, std::uint64_t reply_id, std::string command, nlohmann::json args);
  // A call dropped unanswered (its task was discarded) is still answered.
  ~ShellCall() override;

  std::string_view command() const override { return command_; }
  const nlohmann::json& args() const override { return args_; }
  Result<std::shared_ptr<Channel>, std::string> channel(std::string_view key) override;
  // Long texts go to the page apart; such an answer is long, so it always
  // goes by ticket (bridge.h).
  std::size_t split_texts_from() const override;

 protected:
  void deliver(bool ok, std::string json) noexcept override;
  void deliver_split(std::string json, wire::LongTexts texts) noexcept override;

 private:
  void answer_failed() noexcept;
  std::shared_ptr<PageQueue> queue_;
  std::uint64_t reply_id_;
  std::uint64_t generation_;
  std::string command_;
  nlohmann::json args_;
};

// The page's event subscriptions: which handler ids listen to which event
// name, each with the number of newest payloads it needs (0: all). Cleared
// when the page is replaced.
class EventListeners {
 public:
  void listen(const std::string& event, std::uint64_t handler, std::size_t keep = 0);
  // False when that handler was not listening.
  bool unlisten(const std::string& event, std::uint64_t handler);
  bool has_listener(std::string_view event) const;
  // None when nobody listens; else the bound on waiting payloads that
  // serves every listener (0 when one of them needs all).
  std::optional<std::size_t> keep_for(std::string_view event) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::uint64_t, std::size_t>, std::less<>> listeners_;
};

// Global events to the page: sent only while some handler listens to the
// name; anything that fails is dropped.
class PageEvents final : public EventSink {
 public:
  PageEvents(std::shared_ptr<PageQueue> queue, std::shared_ptr<EventListeners> listeners);
  void emit(std::string_view event, std::string payload_json) noexcept override;

 private:
  std::shared_ptr<PageQueue> queue_;
  std::shared_ptr<EventListeners> listeners_;
};

}  // namespace harbinet::shell

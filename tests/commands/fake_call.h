/*
 * Stands in for the shell's side of a command call. make_call creates a log and a call that share
 * it, the test keeps the log, and the call goes to the code under test. Answers, channel messages
 * and the end of the call's life are written to the log under its mutex, and the wait functions
 * let the test block until an answer or the destruction has happened.
 */
#pragma once
// A call as a test shell delivers it: records every answer that reaches the
// shell and every message sent on its channels.
#include <chrono>
#include <condition_variable>
#include <ostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/commands/call.h"

namespace harbinet::testing {

struct Answer {
  bool ok = false;
  std::string json;
  bool operator==(const Answer&) const = default;
};

// Lets a failed comparison print the answer in readable form.
inline std::ostream& operator<<(std::ostream& os, const Answer& a) { return os << (a.ok ? "ok " : "err ") << a.json; }

// What a test keeps after the call itself has moved into the dispatcher.
struct CallLog {
  // Guards all the fields below, which worker threads may write while the test reads. One
  // condition variable serves both waits, so each wait checks its own condition.
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<Answer> answers;
  std::vector<std::pair<std::string, std::string>> messages;  // channel key, JSON
  bool destroyed = false;

  // Returns a copy of the first answer, or nullopt when none arrives within the bound. An answer
  // recorded before the wait began is found at once.
  std::optional<Answer> wait_answer(std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex);
    if (!answered.wait_for(lock, bound, [&] { return !answers.empty(); })) return std::nullopt;
    return answers.front();
  }
  // Waits until the call object is gone (its coroutine is done with it).
  bool wait_destroyed(std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex);
    return answered.wait_for(lock, bound, [&] { return destroyed; });
  }
  std::size_t answer_count() {
    std::lock_guard lock(mutex);
    return answers.size();
  }
};

class FakeChannel final : public Channel {
 public:
  FakeChannel(std::shared_ptr<CallLog> log, std::string key) : log_(std::move(log)), key_(std::move(key)) {}
  // Records the message without waking anyone, since neither wait looks at messages.
  bool send(std::string json) override {
    std::lock_guard lock(log_->mutex);
    log_->messages.emplace_back(key_, std::move(json));
    return true;
  }

 private:
  std::shared_ptr<CallLog> log_;
  std::string key_;
};

class FakeCall final : public Call {
 public:
  FakeCall(std::string command, nlohmann::json args, std::shared_ptr<CallLog> log)
      : command_(std::move(command)), args_(std::move(args)), log_(std::move(log)) {}
  // Runs when the last owner lets go of the call. The log is shared, so the test can still read it
  // afterwards.
  ~FakeCall() override {
    {
      std::lock_guard lock(log_->mutex);
      log_->destroyed = true;
    }
    log_->answered.notify_all();
  }

  std::string_view command() const override { return command_; }
  const nlohmann::json& args() const override { return args_; }
  Result<std::shared_ptr<Channel>, std::string> channel(std::string_view key) override {
    const auto& value = args_.at(std::string(key));
    // A boolean argument stands for a channel: {"k": true} gives a channel for "k", {"k": 1} gives
    // the error. A missing key makes at() throw.
    if (!value.is_boolean()) return unexpected(std::string("not a channel"));
    return std::shared_ptr<Channel>(std::make_shared<FakeChannel>(log_, std::string(key)));
  }

 protected:
  void deliver(bool ok, std::string json) noexcept override {
    {
      std::lock_guard lock(log_->mutex);
      log_->answers.push_back({ok, std::move(json)});
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    log_->answered.notify_all();
  }

 private:
  std::string command_;
  nlohmann::json args_;
  std::shared_ptr<CallLog> log_;
};

inline std::unique_ptr<Call> make_call(std::string command, nlohmann::json args, std::shared_ptr<CallLog>& log) {
  log = std::make_shared<CallLog>();
  return std::make_unique<FakeCall>(std::move(command), std::move(args), log);
}

}  // namespace harbinet::testing

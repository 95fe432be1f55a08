#pragma once
// When the web process behind the window ends (a crash, a memory kill), the
// window loads its page again, but only so often: a page that brings its
// process down at once would otherwise restart it without end. Within any
// kWindow at most kLimit reloads happen; after that the window shows a
// plain message with a button to try again.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

#include <webkit2/webkit2.h>

namespace harbinet::shell {

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kLimit = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Whether a reload may happen at `now`; when it may, it is counted.
  bool take(Clock::time_point now);
  // The user asked to try again: earlier reloads no longer count.
  void reset() { reloads_.clear(); }
  // Reloads counted within the kWindow before `now`.
  std::size_t recent(Clock::time_point now);

 private:
  void forget_before(Clock::time_point now);
  std::deque<Clock::time_point> reloads_;
};

// How the web process ended, in words for the log and the message:
// "crashed", "exceeded its memory limit" or "was ended by the program".
std::string web_process_end_text(WebKitWebProcessTerminationReason reason);

}  // namespace harbinet::shell

/*
 * Keeps the times of counted reloads, oldest first, to limit them over a sliding window, and words
 * the reason a web process ended.
 */
#include "src/shell/page_restarts.h"

namespace harbinet::shell {

// Testing the front alone suffices while callers pass times that never go backwards; a reload at 0
// s stops counting at 60 s.
void PageRestarts::forget_before(Clock::time_point now) {
  while (!reloads_.empty() && now - reloads_.front() >= kWindow) reloads_.pop_front();
}

bool PageRestarts::take(Clock::time_point now) {
  forget_before(now);
  if (reloads_.size() >= kLimit) return false;
  reloads_.push_back(now);
  return true;
}

std::size_t PageRestarts::recent(Clock::time_point now) {
  forget_before(now);
  return reloads_.size();
}

std::string web_process_end_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended by the program";
  }
  return "ended (reason " + std::to_string(static_cast<int>(reason)) + ")";
}

}  // namespace harbinet::shell

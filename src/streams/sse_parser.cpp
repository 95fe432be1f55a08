#include "src/streams/sse_parser.h"

#include <utility>

#include "model/text.h"

namespace harbinet {

namespace {

constexpr std::size_t kInitialLineCapacity = 4096;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

SseParser::SseParser() { pending_.reserve(kInitialLineCapacity); }

SseLimit SseParser::feed(std::string_view chunk, std::vector<SseEvent>& out) {
  if (stopped_) return SseLimit::None;
  if (pending_.size() + chunk.size() > kSseLineBufferLimit) {
    stopped_ = true;
    return SseLimit::LineBuffer;
  }
  // Only the new bytes can hold a line end not yet seen.
  std::size_t scan = pending_.size();
  pending_.append(chunk);
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = pending_.find('\n', scan);
    if (lf == std::string::npos) break;
    std::string_view line(pending_.data() + start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = lf + 1;
    scan = start;
    if (!take_line(line, out)) {
      stopped_ = true;
      pending_.clear();
      return SseLimit::Payload;
    }
  }
  // The complete lines leave the buffer in one step.
  pending_.erase(0, start);
  return SseLimit::None;
}

bool SseParser::take_line(std::string_view raw, std::vector<SseEvent>& out) {
  std::string decoded;
  std::string_view line = raw;
  if (!is_valid_utf8(raw)) {
    decoded = to_valid_utf8(raw);
    line = decoded;
  }

  if (line.empty()) {
    if (!has_data_) return true;
    SseEvent event;
    event.event_type = last_id_.empty() ? event_type_ : event_type_ + "#" + last_id_;
    event.data = std::move(data_);
    out.push_back(std::move(event));
    reset_event();
    return true;
  }
  if (starts_with(line, "event:")) {
    event_type_ = std::string(trim(line.substr(6)));
    return true;
  }
  if (starts_with(line, "id:")) {
    last_id_ = std::string(trim(line.substr(3)));
    return true;
  }
  if (starts_with(line, "data:")) {
    std::string_view value = line.substr(5);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // The line's bytes and one for its place in the event: an endless run of
    // empty data lines must reach the limit as well.
    payload_size_ += value.size() + 1;
    if (payload_size_ > kSsePayloadLimit) {
      reset_event();
      return false;
    }
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
    return true;
  }
  return true;  // comments, retry:, other fields
}

void SseParser::reset_event() {
  data_.clear();
  has_data_ = false;
  payload_size_ = 0;
  event_type_ = "message";
}

std::optional<SseEvent> SseParser::finish() {
  if (!has_data_) return std::nullopt;
  SseEvent event{event_type_, std::move(data_)};
  data_.clear();
  has_data_ = false;
  payload_size_ = 0;
  return event;
}

}  // namespace harbinet

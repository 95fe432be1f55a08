#pragma once
// The line parser of Server-Sent Events readers: body chunks in, events out.
// Pure: no I/O, no clock, no ids.
//
//   SseParser parser;
//   std::vector<SseEvent> events;
//   SseLimit hit = parser.feed(chunk, events);   // events dispatched so far
//   ...
//   if (auto last = parser.finish()) ...;        // data still pending at the end
//
// Lines end at LF; one CR right before the LF is dropped (a lone CR is an
// ordinary byte). Each line is read as UTF-8, bad sequences replaced. Field
// names are matched case-sensitively at the start of the line:
//   ""        dispatches the event when it has data lines, as the event
//             type, or type "#" id when an id has been seen; then the data
//             and the type ("message") are reset, the id stays
//   "event:"  the type becomes the rest, trimmed of white space
//   "id:"     the last id becomes the rest, trimmed
//   "data:"   one more data line: the rest without one leading space
//   anything else (":" comments, "retry:", unknown fields) is ignored.
//
// Two limits keep memory bounded. The unfinished line plus a new chunk may
// not pass kSseLineBufferLimit bytes (the chunk is then dropped). The data of
// one event may not pass kSsePayloadLimit, where every data line counts its
// length plus one, so that even empty data lines use up the budget (the
// event is then dropped). After either limit the parser takes nothing more.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbinet {

inline constexpr std::size_t kSseLineBufferLimit = 2097152;
inline constexpr std::size_t kSsePayloadLimit = 2097152;

struct SseEvent {
  std::string event_type;  // the frame's eventType
  std::string data;        // the data lines joined with "\n"
  bool operator==(const SseEvent&) const = default;
};

enum class SseLimit { None, LineBuffer, Payload };

class SseParser {
 public:
  SseParser();

  // Takes one chunk and appends every event that it completes to `out`, in
  // order. Answers the limit that the chunk passed, if any; the events
  // completed before that point are still appended.
  SseLimit feed(std::string_view chunk, std::vector<SseEvent>& out);

  // The pending data lines as one event under the current type (never with
  // the id), or none when no data line is pending. The pending data is
  // given out once.
  std::optional<SseEvent> finish();

  // Whether a limit was passed (feed then ignores its chunks).
  bool stopped() const { return stopped_; }
  // Bytes of the unfinished last line held.
  std::size_t pending_bytes() const { return pending_.size(); }

 private:
  // One complete line, without its line end. False when it passed the
  // payload limit.
  bool take_line(std::string_view raw, std::vector<SseEvent>& out);
  void reset_event();

  std::string pending_;
  std::string event_type_ = "message";
  std::string last_id_;
  std::string data_;       // the data lines so far, joined with "\n"
  bool has_data_ = false;  // at least one data line (data_ may still be empty)
  std::size_t payload_size_ = 0;
  bool stopped_ = false;
};

}  // namespace harbinet

// SSE line parser: the events (and what finish gives) do not depend on how
// the stream is cut into chunks. The first two bytes choose the cut points.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "src/streams/sse_parser.h"

namespace {

struct Outcome {
  std::vector<harbinet::SseEvent> events;
  std::optional<harbinet::SseEvent> last;
  bool stopped = false;
  bool operator==(const Outcome&) const = default;
};

Outcome parse_in_pieces(std::string_view stream, std::size_t step, std::size_t first) {
  harbinet::SseParser parser;
  Outcome out;
  std::size_t at = 0;
  std::size_t next = first;
  while (at < stream.size()) {
    const std::size_t n = std::min(std::max<std::size_t>(next, 1), stream.size() - at);
    parser.feed(stream.substr(at, n), out.events);
    at += n;
    next = step;
  }
  out.last = parser.finish();
  out.stopped = parser.stopped();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t step = data[0] % 17 + 1;
  const std::size_t first = data[1];
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Outcome whole = parse_in_pieces(stream, stream.size() + 1, stream.size() + 1);
  // The limits count the bytes held at once, so only streams well under
  // them must agree whatever the cut.
  if (whole.stopped) return 0;
  if (parse_in_pieces(stream, step, first) != whole) std::abort();
  if (parse_in_pieces(stream, 1, 1) != whole) std::abort();
  return 0;
}

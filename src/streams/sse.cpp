#include "src/streams/sse.h"

#include <exception>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "model/text.h"
#include "model/uuid.h"
#include "src/http/http_client.h"
#include "src/http/reason_phrase.h"
#include "src/streams/sse_parser.h"
#include "src/runtime/watch.h"

namespace harbinet {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kProtocol = "sse";

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Replaces every field of that (lower-case) name with one new field.
void set_field(std::vector<HeaderField>& headers, std::string name, std::string value) {
  std::erase_if(headers, [&](const HeaderField& h) { return h.name == name; });
  headers.push_back({std::move(name), std::move(value)});
}

void send_system_frame(const FrameSink& sink, std::string_view session_id, std::string event_type,
                       std::string payload) {
  deliver_frame(sink, make_stream_frame(session_id, kProtocol, "sys", std::move(event_type), std::move(payload)));
}

void send_event_frame(const FrameSink& sink, std::string_view session_id, SseEvent event) {
  deliver_frame(sink, make_stream_frame(session_id, kProtocol, "in", std::move(event.event_type),
                                        std::move(event.data)));
}

struct Reader {
  HttpStream stream;
  WatchReceiver<bool> stop;
  FrameSink sink;
  std::string session_id;
  std::shared_ptr<SseSessionRegistry> sessions;
};

// Feeds one chunk; false when the reader must end.
bool take_chunk(Reader& r, SseParser& parser, const StreamChunk& chunk) {
  switch (chunk.kind) {
    case StreamChunk::Kind::Data: {
      std::vector<SseEvent> events;
      const SseLimit hit = parser.feed(chunk.data, events);
      for (auto& e : events) send_event_frame(r.sink, r.session_id, std::move(e));
      if (hit == SseLimit::LineBuffer) {
        send_system_frame(r.sink, r.session_id, "error", std::string(kSseLineLimitText));
        return false;
      }
      if (hit == SseLimit::Payload) {
        send_system_frame(r.sink, r.session_id, "error", std::string(kSsePayloadLimitText));
        return false;
      }
      return true;
    }
    case StreamChunk::Kind::Error:
      send_system_frame(r.sink, r.session_id, "error", chunk.error);
      return false;
    case StreamChunk::Kind::End:
    case StreamChunk::Kind::Cancelled:
      return false;
  }
  return false;
}

// Chunks taken in one go before the reader waits again (and so lets the
// other tasks of its worker run).
constexpr int kChunksPerRound = 16;

// Whether the stop signal asks the reader to end.
bool stop_requested(const Reader& r) { return r.stop.borrow(); }

// Waits on the body and the stop signal at once; neither has priority. The
// body side only waits for readiness and the chunks are taken afterwards,
// so a win of the stop signal loses nothing. A body that is always ready
// would win every wait, so the signal is also read before every chunk
// taken: a server that sends without a pause cannot hold the reader.
asio::awaitable<void> read_events(Reader& r, SseParser& parser) {
  bool stop_open = true;
  for (;;) {
    if (stop_open) {
      auto race = r.stream.async_wait(asio::use_awaitable) || r.stop.changed();
      std::variant<bool, bool> won = co_await std::move(race);
      if (won.index() == 1) {
        if (!std::get<1>(won)) {
          stop_open = false;  // nobody can stop this reader any more
          continue;
        }
        if (r.stop.borrow()) co_return;
        continue;
      }
    } else {
      auto wait = r.stream.async_wait(asio::use_awaitable);
      const bool ready = co_await std::move(wait);
      (void)ready;
    }
    for (int taken = 0; taken < kChunksPerRound; ++taken) {
      if (stop_requested(r)) co_return;
      auto chunk = r.stream.try_read();
      if (!chunk) break;
      const bool more = take_chunk(r, parser, *chunk);
      if (!more) co_return;
    }
  }
}

asio::awaitable<void> run_reader(std::shared_ptr<Reader> r) {
  SseParser parser;
  try {
    co_await read_events(*r, parser);
  } catch (...) {
    // Only the end below is left to do.
  }
  if (auto last = parser.finish()) send_event_frame(r->sink, r->session_id, std::move(*last));
  try {
    (void)r->sessions->remove(r->session_id);
  } catch (...) {
  }
  // The transfer ends here, before the last frame goes out.
  r->stream.cancel();
  send_system_frame(r->sink, r->session_id, "disconnected", std::string(kSseClosedText));
}

// Registers the open stream and starts its reader; answers the session id.
std::string start_reader(const asio::any_io_executor& executor, HttpStream stream, const std::string& url_as_given,
                         FrameSink sink, std::shared_ptr<SseSessionRegistry> sessions) {
  std::string id = new_uuid_v4();
  auto stop = make_watch(false);
  try {
    sessions->insert(id, std::move(stop.first));
  } catch (...) {
    // Not registered: nobody can stop it by id, so it runs until its stream ends.
  }
  send_system_frame(sink, id, "connected", "Subscribed to SSE stream (" + url_as_given + ")");
  auto reader = std::make_shared<Reader>(
      Reader{std::move(stream), std::move(stop.second), std::move(sink), id, std::move(sessions)});
  asio::co_spawn(executor, run_reader(std::move(reader)), asio::detached);
  return id;
}

std::string returned_status_text(std::uint16_t status) {
  std::string out = "SSE server returned HTTP " + std::to_string(status);
  const std::string_view reason = reason_phrase(status);
  if (!reason.empty()) {
    out += ' ';
    out += reason;
  }
  return out;
}

}  // namespace

Result<PreparedRequest, std::string> build_sse_request(const SseConnectArgs& args) {
  PreparedRequest req;
  req.method = ascii_upper(trim(args.method));
  if (!is_valid_method_token(req.method)) req.method = "GET";

  req.headers.push_back({"accept", "text/event-stream"});
  for (const auto& item : args.headers) {
    if (!item.enabled) continue;
    const std::string_view name = trim(item.key);
    if (name.empty()) continue;
    if (!is_valid_header_name(name) || !is_valid_header_value(item.value)) continue;
    set_field(req.headers, ascii_lower(name), item.value);
  }

  auto parsed = url::parse(trim(args.url));
  if (!parsed) return unexpected("invalid URL: " + std::string(parsed.error().message()));
  req.url = std::move(parsed.value());

  if (args.body && !args.body->empty()) req.body = *args.body;
  req.timeout.reset();  // a stream stays open as long as the server keeps it
  return req;
}

asio::awaitable<AppResult<std::string>> sse_connect(SseConnectArgs args, FrameSink on_frame,
                                                   std::shared_ptr<SseSessionRegistry> sessions) {
  auto client = shared_client(ClientKind::Follow);
  if (!client) co_return unexpected(std::move(client).error());

  auto built = build_sse_request(args);
  if (!built) co_return unexpected(AppError::stream("SSE connect failed: " + built.error()));

  auto opening = HttpStream::async_open(ClientRequest{client.value(), std::move(built.value())}, asio::use_awaitable);
  AppResult<HttpStream> opened = co_await std::move(opening);
  if (!opened) co_return unexpected(AppError::stream("SSE connect failed: " + opened.error().message));

  HttpStream stream = std::move(opened.value());
  const std::uint16_t status = stream.head().status;
  if (status < 200 || status > 299) co_return unexpected(AppError::stream(returned_status_text(status)));

  const auto executor = co_await asio::this_coro::executor;
  co_return start_reader(executor, std::move(stream), args.url, std::move(on_frame), std::move(sessions));
}

void sse_disconnect_session(SseSessionRegistry& sessions, std::string_view session_id) noexcept {
  try {
    auto stop = sessions.remove(session_id);
    if (stop && stop->has_receivers()) (void)stop->send(true);
  } catch (...) {
  }
}

}  // namespace harbinet

#pragma once
// The HTTP engine: three process-wide clients on libcurl's multi interface,
// and the streaming interface that every HTTP user of the program builds on.
//
// Each HttpClient is one CURLM (its connection cache is the client's pool)
// driven by its own engine thread (curl_multi_poll, woken by
// curl_multi_wakeup), or, made with an executor, by that one thread's
// reactor (libcurl's sockets and timer wait there beside the thread's other
// work; the capture proxy's clients, one per server thread). Three layers,
// lowest first:
//
// 1. Callbacks. HttpClient::start(request, handler) sends and calls the
//    StreamHandler on the engine thread (or the driving thread): on_head
//    once with the final response's head (after redirects and 1xx
//    answers), on_chunk for every
//    piece of the decoded body, on_done exactly once. on_head and on_chunk
//    answer Continue, Pause or Stop:
//      Continue  keep reading;
//      Pause     this chunk is taken; deliver nothing more until
//                TransferHandle::resume() (the transfer is paused in curl,
//                so nothing more is read from the socket);
//      Stop      end the transfer now; on_done reports Stopped, which is
//                success with the body cut where the handler stopped.
//    on_done may come while paused (the body had already ended). Handlers
//    must not block: post work to an executor and return.
//    TransferHandle::cancel() ends a transfer from any thread; on_done
//    reports Cancelled unless it had already ended. A client must not be
//    destroyed from one of its own handlers.
//
// 2. async_fetch(request, options, token): the whole body up to a cap, for
//    single sends and the benchmark. Completes with a FetchResult on the
//    token's executor. Per-operation cancellation (a cancellation slot, as
//    with asio's awaitable operators) cancels the transfer.
//
// 3. HttpStream: pull-style reading for Server-Sent Events and the capture
//    proxy.
//      auto opened = co_await HttpStream::async_open(req, asio::use_awaitable);
//      if (!opened) ...;                       // AppError: HTTP_ERROR
//      HttpStream s = std::move(opened.value());
//      s.head().status ...;
//      for (;;) {
//        StreamChunk c = co_await s.async_read(asio::use_awaitable);
//        if (c.kind != StreamChunk::Kind::Data) break;  // End, Error, Cancelled
//        ...
//      }
//    Chunks are buffered up to StreamOptions::buffer_limit; past that the
//    transfer is paused until reads drain the buffer to half of it.
//    Destroying the stream cancels the transfer. One read at a time.
//    To wait on the stream and another source at once (a stop signal), wait
//    for readiness and then take the chunk, so nothing can be lost:
//      auto r = co_await (s.async_wait(use_awaitable) || stop.async_wait(...));
//      if (r.index() == 0) { auto c = s.try_read(); ... }  // a chunk or the end
//    async_read itself takes its chunk only when its completion runs, so a
//    read cancelled before then (operator|| on one thread or a strand) loses
//    nothing either; with completions running on several threads at once
//    only the async_wait form is lossless.
//
// With GCC 12, build operations whose arguments have destructors before the
// co_await (auto op = async_fetch(std::move(req), ...); co_await
// std::move(op);): the compiler mishandles such temporaries inside co_await
// expressions (they may be destroyed twice).
//
// Every client speaks http and https only; redirects are followed by the
// engine itself (at most 10; 301/302/303 drop the body and turn every method
// but GET and HEAD into GET, 307/308 keep method and body; credentials and
// cookies are dropped when host or port change), so the head of each answer
// is seen and the final URL is the WHATWG serialisation of the URL that
// answered.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/async_result.hpp>

#include "model/app_error.h"
#include "model/records.h"
#include "src/http/prepared_request.h"

namespace harbinet {

// At most this many response body bytes are held by one send.
inline constexpr std::uint64_t kBodyCap = 20971520;
inline constexpr int kMaxRedirects = 10;
// Idle pooled connections: closed after this long, at most this many kept.
inline constexpr long kPoolIdleSeconds = 60;
inline constexpr long kPoolMaxIdle = 32;
// Connections one client's cache may hold (libcurl counts busy ones too):
// at least the load benchmark's 64 in flight, so that they are all reused.
inline constexpr long kPoolMaxConnections = 64;

enum class ClientKind : std::uint8_t {
  Follow,    // follows redirects; system proxy settings
  NoFollow,  // a 3xx answer is the answer; system proxy settings
  Proxy,     // follows redirects; never uses a proxy (the capture proxy's)
};

struct ResponseHead {
  std::uint16_t status = 0;
  // The URL that answered, WHATWG-serialised.
  std::string final_url;
  // The final response's fields: names lower case, values as received (raw
  // bytes, surrounding blanks removed), every value of one name together in
  // order of arrival, names in order of first arrival.
  std::vector<HeaderField> headers;
  // The exact length of the decoded body, when the response announces one
  // (a Content-Length without content coding; 0 for HEAD, 204 and 304).
  std::optional<std::uint64_t> content_length;

  const HeaderField* find(std::string_view lower_name) const;
};

enum class ChunkAction : std::uint8_t { Continue, Pause, Stop };

enum class TransferStatus : std::uint8_t {
  Complete,    // the whole body was delivered
  Stopped,     // a handler answered Stop; success with what it took
  SendFailed,  // no final head: connection, TLS, time-out, redirects
  BodyFailed,  // the head came, then reading the body failed
  Cancelled,   // TransferHandle::cancel or the client shut down
};

struct TransferOutcome {
  TransferStatus status = TransferStatus::Complete;
  std::string error;  // the client's text for SendFailed and BodyFailed
  std::chrono::steady_clock::time_point finished;  // when the engine saw the end
};

class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  virtual ChunkAction on_head(ResponseHead head) = 0;
  virtual ChunkAction on_chunk(std::string_view data) = 0;
  virtual void on_done(TransferOutcome outcome) = 0;
};

namespace detail {
class Engine;
struct StreamState;
}  // namespace detail

// Controls one transfer from any thread; harmless after the transfer ended
// or the client went away.
class TransferHandle {
 public:
  TransferHandle() = default;
  void resume() const;
  void cancel() const;
  explicit operator bool() const { return id_ != 0; }

 private:
  friend class HttpClient;
  std::weak_ptr<detail::Engine> engine_;
  std::uint64_t id_ = 0;
};

class HttpClient {
 public:
  // A client of its own (the shared ones come from shared_client). Fails with
  // the library's text.
  static Result<std::unique_ptr<HttpClient>, std::string> create(ClientKind kind);
  // A client without a thread of its own, driven by `driver`, which must be
  // one thread (a single-threaded io_context): its transfers wait in that
  // thread's reactor and every handler is called on that thread. It lives as
  // long as the thread runs (stop_at_exit only makes it refuse new work).
  static Result<std::unique_ptr<HttpClient>, std::string> create(ClientKind kind,
                                                                 boost::asio::any_io_executor driver);
  ~HttpClient();  // cancels what is in flight and stops the engine thread
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  ClientKind kind() const { return kind_; }
  bool follows_redirects() const { return kind_ != ClientKind::NoFollow; }

  TransferHandle start(PreparedRequest request, std::shared_ptr<StreamHandler> handler);
  // The same in two steps, for a handler that must know its handle before
  // the first callback: reserve() a handle, then start() with it (once).
  TransferHandle reserve();
  void start(const TransferHandle& reserved, PreparedRequest request,
             std::shared_ptr<StreamHandler> handler);
  // Every transfer in flight ends with Cancelled (used at shut-down).
  void cancel_all();
  // Stops the engine thread without calling any handler (process exit).
  void stop_at_exit();

 private:
  HttpClient(ClientKind kind, std::shared_ptr<detail::Engine> engine);
  ClientKind kind_;
  std::shared_ptr<detail::Engine> engine_;
};

// One of the three process-wide clients, built on first use and kept for
// the life of the process.
AppResult<HttpClient*> shared_client(ClientKind kind);
// follow + proxy settings: (true, false) follow client, (false, false)
// no-follow client, (true, true) proxy client.
AppResult<HttpClient*> shared_client(bool follow_redirects, bool no_proxy);

// A request bound to the client that will send it.
struct ClientRequest {
  HttpClient* client = nullptr;
  PreparedRequest request;
};

// A copy of `prepared` for `client`; `prepared` stays usable for more copies.
ClientRequest clone_prepared_request(const PreparedRequest& prepared, HttpClient& client);
// resolve_request, build_request, clone_prepared_request.
AppResult<ClientRequest> prepare_request(HttpClient& client, const HttpRequestSpec& request,
                                         const std::vector<EnvVariable>& variables);

// ---- buffered sends -----------------------------------------------------------

struct FetchOptions {
  std::uint64_t body_cap = kBodyCap;
  // true: keep the body; a chunk that would pass the cap is cut there,
  // truncated is set and reading stops. false: only count the bytes; reading
  // stops once the count has reached the cap.
  bool keep_body = true;
};

struct FetchResult {
  TransferStatus status = TransferStatus::Complete;
  std::string error;               // the client's text for SendFailed / BodyFailed
  std::optional<ResponseHead> head;  // present unless nothing came back
  std::string body;                // the kept bytes (keep_body)
  std::uint64_t body_bytes = 0;    // bytes taken, at most the cap
  bool truncated = false;          // the body went on past the cap
  std::chrono::steady_clock::time_point finished;  // right after the last byte
};

namespace detail {
// The executor a completion handler runs on (the system executor for one
// that names none).
template <class Handler>
boost::asio::any_io_executor handler_executor(const Handler& handler) {
  return boost::asio::get_associated_executor(handler, boost::asio::system_executor());
}
void start_fetch(ClientRequest request, FetchOptions options, boost::asio::any_io_executor executor,
                 boost::asio::any_completion_handler<void(FetchResult)> handler);
}  // namespace detail

template <class Token>
auto async_fetch(ClientRequest request, FetchOptions options, Token&& token) {
  return boost::asio::async_initiate<Token, void(FetchResult)>(
      [](auto handler, ClientRequest req, FetchOptions opt) {
        auto ex = detail::handler_executor(handler);
        detail::start_fetch(std::move(req), opt, std::move(ex), std::move(handler));
      },
      token, std::move(request), options);
}

// ---- streamed reading -----------------------------------------------------------

struct StreamOptions {
  std::size_t buffer_limit = std::size_t{1} << 20;
};

struct StreamChunk {
  enum class Kind : std::uint8_t { Data, End, Error, Cancelled };
  Kind kind = Kind::End;
  std::string data;   // Data
  std::string error;  // Error: the client's text
};

class HttpStream;

namespace detail {
void start_open(ClientRequest request, StreamOptions options, boost::asio::any_io_executor executor,
                boost::asio::any_completion_handler<void(AppResult<HttpStream>)> handler);
void start_read(const std::shared_ptr<StreamState>& state, boost::asio::any_io_executor executor,
                boost::asio::any_completion_handler<void(StreamChunk)> handler);
void start_wait(const std::shared_ptr<StreamState>& state, boost::asio::any_io_executor executor,
                boost::asio::any_completion_handler<void(bool)> handler);
}  // namespace detail

class HttpStream {
 public:
  HttpStream() = default;
  explicit HttpStream(std::shared_ptr<detail::StreamState> state);
  HttpStream(HttpStream&&) noexcept = default;
  HttpStream& operator=(HttpStream&& other) noexcept;
  ~HttpStream();

  // Sends and completes with the stream once the final head is in, or with
  // HTTP_ERROR and the client's text.
  template <class Token>
  static auto async_open(ClientRequest request, StreamOptions options, Token&& token) {
    return boost::asio::async_initiate<Token, void(AppResult<HttpStream>)>(
        [](auto handler, ClientRequest req, StreamOptions opt) {
          auto ex = detail::handler_executor(handler);
          detail::start_open(std::move(req), opt, std::move(ex), std::move(handler));
        },
        token, std::move(request), options);
  }
  template <class Token>
  static auto async_open(ClientRequest request, Token&& token) {
    return async_open(std::move(request), StreamOptions{}, std::forward<Token>(token));
  }

  const ResponseHead& head() const;

  template <class Token>
  auto async_read(Token&& token) {
    return boost::asio::async_initiate<Token, void(StreamChunk)>(
        [](auto handler, std::shared_ptr<detail::StreamState> st) {
          auto ex = detail::handler_executor(handler);
          detail::start_read(st, std::move(ex), std::move(handler));
        },
        token, state_);
  }

  // Waits, without taking anything, until a chunk or the end is there to
  // read: completes with true, or with false when its cancellation slot
  // fired. Safe to race against other sources on any executor.
  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(bool)>(
        [](auto handler, std::shared_ptr<detail::StreamState> st) {
          auto ex = detail::handler_executor(handler);
          detail::start_wait(st, std::move(ex), std::move(handler));
        },
        token, state_);
  }

  // The next chunk or the end when one is there, without waiting.
  std::optional<StreamChunk> try_read();

  // Ends the transfer; a pending or later read gets Cancelled (after any
  // chunks already buffered).
  void cancel();

 private:
  std::shared_ptr<detail::StreamState> state_;
};

}  // namespace harbinet

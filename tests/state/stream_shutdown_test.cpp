// WebSocket and SSE sessions against loopback peers, ended by the exit
// handler or by the peer: either way the session leaves its registry, sends
// "disconnected" last and its task lets go of everything it held.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "src/runtime/runtime.h"
#include "src/streams/sse.h"
#include "src/streams/websocket.h"
#include "src/state/app_state.h"

namespace harbinet {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Only guards against a hang; never what a test asserts.
constexpr std::chrono::seconds kHangGuard{20};

template <class Test>
bool eventually(Test test) {
  const auto until = std::chrono::steady_clock::now() + kHangGuard;
  while (!test()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The frames one session sent, and whether its task still holds the sink.
class FrameLog {
 public:
  // A sink that writes here; `held()` is true while any copy of it lives.
  FrameSink sink() {
    auto token = std::make_shared<int>(0);
    token_ = token;
    return [store = store_, token](const StreamFrame& f) {
      std::lock_guard lock(store->mutex);
      store->frames.push_back(f);
    };
  }
  bool held() const { return !token_.expired(); }
  bool has(std::string_view event_type) const {
    std::lock_guard lock(store_->mutex);
    for (const auto& f : store_->frames) {
      if (f.eventType == event_type) return true;
    }
    return false;
  }
  std::vector<StreamFrame> frames() const {
    std::lock_guard lock(store_->mutex);
    return store_->frames;
  }

 private:
  struct Store {
    std::mutex mutex;
    std::vector<StreamFrame> frames;
  };
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
  std::weak_ptr<int> token_;
};

// A loopback server on a thread of its own. Each connection runs `serve`.
class Peer {
 public:
  using Serve = std::function<asio::awaitable<void>(tcp::socket)>;
  explicit Peer(Serve serve) : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}), serve_(std::move(serve)) {
    asio::co_spawn(ioc_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~Peer() {
    ioc_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto accepted = co_await acceptor_.async_accept(kTuple);
      if (std::get<0>(accepted)) co_return;
      asio::co_spawn(ioc_, serve_(std::move(std::get<1>(accepted))), asio::detached);
    }
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  Serve serve_;
  std::thread thread_;
};

// What a peer saw of the client's end.
struct Seen {
  std::mutex mutex;
  std::vector<int> ends;  // WebSocket: the close code received (0 for none); SSE: 1 per request closed
  void add(int v) {
    std::lock_guard lock(mutex);
    ends.push_back(v);
  }
  std::vector<int> copy() {
    std::lock_guard lock(mutex);
    return ends;
  }
};

// Sends "hello", then closes first (1000) or reads until the client closes.
Peer::Serve ws_peer(std::shared_ptr<Seen> seen, bool close_first) {
  return [seen, close_first](tcp::socket sock) -> asio::awaitable<void> {
    websocket::stream<tcp::socket> ws(std::move(sock));
    auto accepted = co_await ws.async_accept(kTuple);
    if (std::get<0>(accepted)) co_return;
    auto wrote = co_await ws.async_write(asio::buffer(std::string_view("hello")), kTuple);
    if (std::get<0>(wrote)) co_return;
    if (close_first) {
      auto closed = co_await ws.async_close(websocket::close_code::normal, kTuple);
      (void)closed;
      co_return;
    }
    beast::flat_buffer buffer;
    for (;;) {
      auto read = co_await ws.async_read(buffer, kTuple);
      if (std::get<0>(read)) {
        seen->add(std::get<0>(read) == websocket::error::closed ? static_cast<int>(ws.reason().code) : -1);
        co_return;
      }
      buffer.clear();
    }
  };
}

// Answers the head and one event, then ends the body or waits for the
// client to go.
Peer::Serve sse_peer(std::shared_ptr<Seen> seen, bool end_first) {
  return [seen, end_first](tcp::socket sock) -> asio::awaitable<void> {
    std::string request;
    auto head = co_await asio::async_read_until(sock, asio::dynamic_buffer(request), "\r\n\r\n", kTuple);
    if (std::get<0>(head)) co_return;
    const std::string_view answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\ndata: hello\n\n";
    auto wrote = co_await asio::async_write(sock, asio::buffer(answer), kTuple);
    if (std::get<0>(wrote)) co_return;
    if (end_first) {
      boost::system::error_code ignored;
      sock.shutdown(tcp::socket::shutdown_both, ignored);
      sock.close(ignored);
      co_return;
    }
    char buf[512];
    for (;;) {
      auto read = co_await sock.async_read_some(asio::buffer(buf), kTuple);
      if (std::get<0>(read)) {
        seen->add(1);
        co_return;
      }
    }
  };
}

// Answers the head, then sends events without a pause until the client
// goes; notes once that the client closed.
Peer::Serve sse_flood_peer(std::shared_ptr<Seen> seen) {
  return [seen](tcp::socket sock) -> asio::awaitable<void> {
    std::string request;
    auto head = co_await asio::async_read_until(sock, asio::dynamic_buffer(request), "\r\n\r\n", kTuple);
    if (std::get<0>(head)) co_return;
    std::string burst = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
    std::string events;
    while (events.size() < 64 * 1024) events += "data: flood\n\n";
    for (;;) {
      burst += events;
      auto wrote = co_await asio::async_write(sock, asio::buffer(burst), kTuple);
      if (std::get<0>(wrote)) {
        seen->add(1);
        co_return;
      }
      burst.clear();
    }
  };
}

using Answer = std::promise<std::optional<AppResult<std::string>>>;

asio::awaitable<void> answer_into(asio::awaitable<AppResult<std::string>> op, Answer* out) {
  AppResult<std::string> r = co_await std::move(op);
  out->set_value(std::move(r));
}

// Runs a connect on the runtime and waits for its answer.
std::optional<AppResult<std::string>> connect_on(Runtime& rt, asio::awaitable<AppResult<std::string>> op) {
  Answer answer;
  auto future = answer.get_future();
  rt.spawn(answer_into(std::move(op), &answer));
  if (future.wait_for(kHangGuard) != std::future_status::ready) return std::nullopt;
  return future.get();
}

void expect_ended(const FrameLog& log, std::string_view closed_text) {
  EXPECT_TRUE(eventually([&] { return !log.held(); })) << "the session task still holds its sink";
  const auto frames = log.frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().eventType, "disconnected");
  EXPECT_EQ(frames.back().payload, closed_text);
  for (const auto& f : frames) EXPECT_NE(f.eventType, "error") << f.payload;
}

class StreamSessions : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<AppState> state_ = create_app_state(std::nullopt);
  Runtime runtime_{2};
};

// false: the exit handler ends the sessions; true: the peers do.
TEST_P(StreamSessions, EndedSessionsLeaveTheirRegistriesAndNoTaskBehind) {
  const bool peer_ends = GetParam();
  auto ws_seen = std::make_shared<Seen>();
  auto sse_seen = std::make_shared<Seen>();
  Peer ws_server(ws_peer(ws_seen, peer_ends));
  Peer sse_server(sse_peer(sse_seen, peer_ends));

  FrameLog ws_log;
  FrameLog sse_log;
  auto ws_id = connect_on(runtime_, ws_connect("ws://127.0.0.1:" + std::to_string(ws_server.port()) + "/", {},
                                               ws_log.sink(), state_->ws_sessions));
  SseConnectArgs args;
  args.url = "http://127.0.0.1:" + std::to_string(sse_server.port()) + "/events";
  args.method = "GET";
  auto sse_id = connect_on(runtime_, sse_connect(args, sse_log.sink(), state_->sse_sessions));
  ASSERT_TRUE(ws_id && ws_id->ok());
  ASSERT_TRUE(sse_id && sse_id->ok()) << (sse_id ? sse_id->error().message : "no answer");

  ASSERT_TRUE(eventually([&] { return ws_log.has("text") && sse_log.has("message"); }));
  if (!peer_ends) {
    EXPECT_TRUE(state_->ws_sessions->contains(ws_id->value()));
    EXPECT_TRUE(state_->sse_sessions->contains(sse_id->value()));
    state_->shutdown_all();
  }

  expect_ended(ws_log, kWsClosedText);
  expect_ended(sse_log, kSseClosedText);
  EXPECT_EQ(state_->ws_sessions->size(), 0u);
  EXPECT_EQ(state_->sse_sessions->size(), 0u);
  if (!peer_ends) {
    EXPECT_TRUE(eventually([&] { return !ws_seen->copy().empty() && !sse_seen->copy().empty(); }));
    EXPECT_EQ(ws_seen->copy(), std::vector<int>{0}) << "one close frame without a code";
    EXPECT_EQ(sse_seen->copy(), std::vector<int>{1}) << "the request was closed";
  }
}

// A server that sends without a pause must not keep a session open: the
// disconnect (or the exit handler) wins, the reader ends with its last
// frame, the connection is closed and the runtime can stop.
class FloodedSse : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<AppState> state_ = create_app_state(std::nullopt);
  std::unique_ptr<Runtime> runtime_ = std::make_unique<Runtime>(2);
  ~FloodedSse() override {
    // A runtime whose worker never returns cannot be joined: leave it be
    // rather than hang the suite (the test has failed by then).
    if (!stopped_) (void)runtime_.release();
  }
  bool stopped_ = false;
};

// false: "sse_disconnect"; true: the exit handler.
TEST_P(FloodedSse, DisconnectWinsAgainstAPeerThatNeverPauses) {
  const bool at_exit = GetParam();
  auto seen = std::make_shared<Seen>();
  Peer server(sse_flood_peer(seen));
  FrameLog log;
  SseConnectArgs args;
  args.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/events";
  args.method = "GET";
  auto id = connect_on(*runtime_, sse_connect(args, log.sink(), state_->sse_sessions));
  ASSERT_TRUE(id && id->ok()) << (id ? id->error().message : "no answer");
  ASSERT_TRUE(eventually([&] { return log.frames().size() > 1000; })) << "the flood did not arrive";

  const auto asked = std::chrono::steady_clock::now();
  if (at_exit) {
    state_->shutdown_all();
  } else {
    sse_disconnect_session(*state_->sse_sessions, id->value());
  }
  ASSERT_TRUE(eventually([&] { return log.has("disconnected"); })) << "no disconnected frame";
  const auto took = std::chrono::steady_clock::now() - asked;
  RecordProperty("disconnect_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  expect_ended(log, kSseClosedText);
  EXPECT_EQ(state_->sse_sessions->size(), 0u);
  EXPECT_TRUE(eventually([&] { return !seen->copy().empty(); })) << "the connection stayed open";
  const std::size_t after = log.frames().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log.frames().size(), after) << "frames after the last one";

  // Nothing of the session holds a worker: the runtime stops.
  std::promise<void> joined;
  auto done = joined.get_future();
  std::thread([rt = runtime_.get(), &joined] {
    rt->stop();
    joined.set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(kHangGuard), std::future_status::ready) << "the runtime could not stop";
  stopped_ = true;
}

INSTANTIATE_TEST_SUITE_P(EndedBy, FloodedSse, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ExitHandler") : std::string("Disconnect");
                         });

INSTANTIATE_TEST_SUITE_P(EndedBy, StreamSessions, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Peer") : std::string("ExitHandler");
                         });

}  // namespace
}  // namespace harbinet

// The capture proxy's server: binding, the slot it occupies, stopping
// (the port is free and the accepted connections are ended when the stop
// returns), replacement by a new start, a
// loop that ends on its own, and accepting on through a shortage of file
// descriptors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "src/servers/proxy.h"
#include "tests/http/http_test_support.h"
#include "tests/servers/proxy_test_support.h"

namespace harbinet {
namespace {

using testing::one_exchange;
using testing::RawClient;
using testing::RunningProxy;
using testing::ScriptedUpstream;
using testing::send_all;

const std::string kMalformed = plain_reply(400, "Bad Request", "Malformed HTTP request line.");

// Whether a plain socket (no address reuse) can bind the port right now.
bool can_bind(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = testing::loopback_address(port);
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool slot_running(ProxyState& state, std::uint16_t* port = nullptr) {
  return state.server_slot.read([&](const ServerSlot& s) {
    if (port != nullptr) *port = s.port;
    return s.stop.has_value();
  });
}

// Polls `done` within the bound; answers its last value.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + testing::kProxyWaitBound;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(ProxyServer, PortZeroAnswersTheChosenPortAndFillsTheSlot) {
  RunningProxy proxy;
  ASSERT_NE(proxy.port, 0);
  std::uint16_t slot_port = 0;
  EXPECT_TRUE(slot_running(*proxy.state, &slot_port));
  EXPECT_EQ(slot_port, proxy.port);
  EXPECT_EQ(one_exchange(proxy.port, "nonsense\r\n\r\n"), kMalformed);
}

TEST(ProxyServer, StopFreesThePortBeforeItReturns) {
  auto state = std::make_shared<ProxyState>();
  auto started = start_proxy_server(0, state, nullptr);
  ASSERT_TRUE(started);
  const std::uint16_t port = started.value();
  EXPECT_FALSE(can_bind(port));
  stop_server(state->server_slot);
  EXPECT_FALSE(slot_running(*state));
  EXPECT_TRUE(can_bind(port)) << "the listener is closed when the stop returns";
  EXPECT_FALSE(testing::port_accepts(port));

  // A restart on the same port works at once, also after served connections.
  for (int round = 0; round < 3; ++round) {
    auto again = start_proxy_server(port, state, nullptr);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again.value(), port);
    EXPECT_EQ(one_exchange(port, "x\r\n\r\n"), kMalformed);
    stop_server(state->server_slot);
  }
}

TEST(ProxyServer, BindFailureIsAServerError) {
  std::uint16_t port = 0;
  const int fd = testing::listen_on_loopback(4, port);
  ASSERT_NE(port, 0);

  auto state = std::make_shared<ProxyState>();
  auto started = start_proxy_server(port, state, nullptr);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, ErrorKind::Server);
  EXPECT_EQ(started.error().message, "proxy bind 127.0.0.1:" + std::to_string(port) + " failed: Address already in use");
  EXPECT_FALSE(slot_running(*state));
  ::close(fd);
}

TEST(ProxyServer, ANewStartReplacesTheOldServer) {
  auto state = std::make_shared<ProxyState>();
  auto first = start_proxy_server(0, state, nullptr);
  ASSERT_TRUE(first);
  auto second = start_proxy_server(0, state, nullptr);
  ASSERT_TRUE(second);
  EXPECT_FALSE(testing::port_accepts(first.value()));
  std::uint16_t slot_port = 0;
  EXPECT_TRUE(slot_running(*state, &slot_port));
  EXPECT_EQ(slot_port, second.value());
  EXPECT_EQ(one_exchange(second.value(), "x\r\n\r\n"), kMalformed);

  // The old server's loops end on their own and leave the new slot alone.
  std::weak_ptr<ListenerCloser> old_listener;
  auto third = start_proxy_server(0, state, nullptr);
  ASSERT_TRUE(third);
  state->server_slot.read([&](const ServerSlot& s) { old_listener = s.listener; });
  auto fourth = start_proxy_server(0, state, nullptr);
  ASSERT_TRUE(fourth);
  EXPECT_TRUE(eventually([&] { return old_listener.expired(); }));
  EXPECT_TRUE(slot_running(*state, &slot_port));
  EXPECT_EQ(slot_port, fourth.value());
  stop_server(state->server_slot);
}

TEST(ProxyServer, ALoopThatEndsOnItsOwnEmptiesItsSlot) {
  auto state = std::make_shared<ProxyState>();
  ASSERT_TRUE(start_proxy_server(0, state, nullptr));
  std::shared_ptr<ListenerCloser> listener;
  state->server_slot.read([&](const ServerSlot& s) { listener = s.listener; });
  ASSERT_TRUE(listener);
  listener->close();  // as if accepting had failed for good
  listener.reset();
  EXPECT_TRUE(eventually([&] { return !slot_running(*state); })) << "the status must not say running";
}

// How many connections the running proxy holds.
std::size_t open_connections(ProxyState& state) {
  std::shared_ptr<ListenerCloser> listener;
  state.server_slot.read([&](const ServerSlot& s) { listener = s.listener; });
  auto proxy = std::dynamic_pointer_cast<ProxyListener>(listener);
  return proxy ? proxy->connections()->size() : 0;
}

// Once the stop has answered nothing more is answered on the port: neither
// an exchange waiting for its upstream nor a connection still sending its
// request.
TEST(ProxyServer, StopEndsTheConnectionsItHasAccepted) {
  // The upstream answers only once the proxy has been stopped.
  std::atomic<bool> stopped{false};
  std::atomic<bool> answered{false};
  ScriptedUpstream upstream([&](int fd, const std::string&) {
    (void)eventually([&] { return stopped.load(); });
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nlate");
    answered = true;
  });
  std::atomic<int> recorded{0};
  auto state = std::make_shared<ProxyState>();
  auto started = start_proxy_server(0, state, [&](const ProxyEntry&) { ++recorded; });
  ASSERT_TRUE(started);
  RawClient forwarded;
  ASSERT_TRUE(forwarded.connect(started.value()));
  ASSERT_TRUE(forwarded.send("GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/ HTTP/1.1\r\n\r\n"));
  RawClient reading;
  ASSERT_TRUE(reading.connect(started.value()));
  ASSERT_TRUE(reading.send("GET http://127.0.0.1:1/ HT"));
  ASSERT_TRUE(eventually([&] { return upstream.requests().size() == 1 && open_connections(*state) == 2; }));

  stop_server(state->server_slot);
  EXPECT_FALSE(testing::port_accepts(started.value()));
  // The rest of a request that would have been refused with a 400.
  (void)reading.send("TP/1.1\r\nContent-Length: x\r\n\r\n");
  EXPECT_EQ(reading.read_all(), "");
  EXPECT_NE(reading.last_error, EAGAIN) << "the connection stayed open";

  stopped = true;
  EXPECT_EQ(forwarded.read_all(), "") << "the late answer is not passed on";
  EXPECT_NE(forwarded.last_error, EAGAIN) << "the connection stayed open";
  ASSERT_TRUE(eventually([&] { return answered.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(recorded.load(), 0) << "an exchange cut by the stop is not recorded";
}

TEST(ProxyServer, KeepsAcceptingThroughADescriptorShortage) {
  RunningProxy proxy;
  ASSERT_NE(proxy.port, 0);
  // A client socket made while descriptors remain.
  RawClient client;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = std::min<rlim_t>(old.rlim_cur, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> hogs;
  for (;;) {
    const int h = ::open("/dev/null", O_RDONLY);
    if (h < 0) break;
    hogs.push_back(h);
  }
  // Connecting needs no new descriptor here; accepting it in the proxy fails
  // with EMFILE until descriptors are free again.
  const bool connected = testing::connect_loopback(fd, proxy.port);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int h : hogs) ::close(h);
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(connected);
  ASSERT_FALSE(hogs.empty());

  timeval tv{static_cast<time_t>(testing::kProxyWaitBound.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  send_all(fd, "x\r\n\r\n");
  std::string reply;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(reply, kMalformed) << "the connection that waited through the shortage is served";
  EXPECT_TRUE(slot_running(*proxy.state));
  EXPECT_EQ(one_exchange(proxy.port, "y\r\n\r\n"), kMalformed);
}

}  // namespace
}  // namespace harbinet

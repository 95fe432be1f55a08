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
#include <limits>
#include <optional>
#include <utility>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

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

#if defined(__linux__)
// The proxy sets TCP_NODELAY once on its listening socket and its
// connections come with it (no option set on each).
TEST(LoopbackListenerTest, AcceptedConnectionsTakeNoDelayFromTheListener) {
  for (const bool set : {false, true}) {
    boost::asio::io_context io;
    auto bound = bind_loopback_listener(0, "proxy", {io.get_executor()});
    ASSERT_TRUE(bound);
    auto listener = std::move(bound).value();
    if (set) {
      EXPECT_TRUE(listener->set_accepted_no_delay());
    }
    RawClient client;
    ASSERT_TRUE(client.connect(listener->port()));
    std::optional<boost::asio::ip::tcp::socket> accepted;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          auto got = co_await listener->accept(0);
          if (!got.first) accepted.emplace(std::move(got.second));
        },
        boost::asio::detached);
    io.run();
    ASSERT_TRUE(accepted.has_value());
    boost::asio::ip::tcp::no_delay option;
    accepted->get_option(option);
    EXPECT_EQ(option.value(), set);
    listener->close();
  }
}
#endif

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
  ASSERT_TRUE(eventually(
      [&] { return upstream.requests().size() == 1 && testing::open_connections(state->server_slot) == 2; }));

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

// A client that trickles its head in, a byte at a time and each well within
// the per-read limit, is closed once the whole head's time is up.
TEST(ProxyServer, AHeadThatTakesTooLongIsClosedWithoutAReply) {
  ServerLimits limits;
  limits.head_timeout = std::chrono::milliseconds(1000);
  RunningProxy proxy(limits);
  ASSERT_NE(proxy.port, 0);
  RawClient client;
  ASSERT_TRUE(client.connect(proxy.port));
  const testing::Trickled got = testing::trickle_until_closed(
      client.fd(), "GET http://127.0.0.1:1/ HTTP/1.1\r\nX-Slow: ", std::chrono::milliseconds(200),
      std::chrono::seconds(15));
  EXPECT_TRUE(got.closed) << "still connected after 15 seconds";
  EXPECT_EQ(got.received, "");
  EXPECT_TRUE(proxy.entries().empty());
  EXPECT_EQ(one_exchange(proxy.port, "x\r\n\r\n"), kMalformed) << "the proxy serves on";
}

// With as many connections open as it may hold, the proxy takes no more:
// the next client waits in the listen queue and is served once one ends.
TEST(ProxyServer, HoldsNoMoreConnectionsThanItsCap) {
  ServerLimits limits;
  limits.max_connections = 2;
  RunningProxy proxy(limits);
  ASSERT_NE(proxy.port, 0);
  RawClient first;
  RawClient second;
  ASSERT_TRUE(first.connect(proxy.port));
  ASSERT_TRUE(second.connect(proxy.port));
  ASSERT_TRUE(first.send("GET / HT"));
  ASSERT_TRUE(second.send("GET / HT"));
  ASSERT_TRUE(testing::wait_open_connections(proxy.state->server_slot, 2));

  RawClient third;
  ASSERT_TRUE(third.connect(proxy.port));  // taken by the listen queue
  ASSERT_TRUE(third.send("x\r\n\r\n"));
  EXPECT_TRUE(testing::stays_quiet(third.fd(), std::chrono::milliseconds(500))) << "served beyond the cap";
  EXPECT_EQ(testing::open_connections(proxy.state->server_slot), 2u);

  first.close();  // the proxy sees the end of the stream and lets it go
  EXPECT_EQ(third.read_all(), kMalformed);
  EXPECT_EQ(one_exchange(proxy.port, "y\r\n\r\n"), kMalformed);
}

TEST(ServerLimits, TheCapLeavesDescriptorsToTheRestOfTheApplication) {
  const std::pair<std::uint64_t, std::size_t> cases[] = {
      {1024, 192},                     // (1024 - 256) / 4
      {4096, 960},
      {65536, 16320},
      {300, kMinServerConnections},    // never fewer than this
      {0, kMinServerConnections},
      {std::numeric_limits<std::uint64_t>::max(), std::size_t{1} << 20},
  };
  for (const auto& [limit, cap] : cases) EXPECT_EQ(server_connection_cap(limit), cap) << limit;
  // Two servers at their caps, a proxied exchange taking two descriptors,
  // leave the reserve and more.
  for (std::uint64_t limit : {1024u, 4096u, 20000u}) {
    EXPECT_LE(3 * server_connection_cap(limit) + kReservedDescriptors, limit) << limit;
  }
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

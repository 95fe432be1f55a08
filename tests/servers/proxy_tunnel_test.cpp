// CONNECT tunnels through the capture proxy: target parsing, the replies
// of a tunnel that cannot open, the relay with its byte counts (also when
// it ends in an error), the end of an open tunnel at the proxy's stop and
// the entries, against raw servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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
using testing::recv_at_least;
using testing::RunningProxy;
using testing::ScriptedUpstream;
using testing::send_all;

// A target becomes a host and port only if it has both parts. Blanks around it are trimmed, the
// port must lie in 1 to 65535 and may carry a plus sign, and an IPv6 address needs brackets, which
// the parsed host no longer has: "[2001:db8::1]:+8443" gives host "2001:db8::1" and port 8443. An
// unbracketed "::1:443" is refused, since its last colon could belong to the address.
TEST(ProxyTunnel, ParseHostPort) {
  struct Case {
    std::string target;
    std::optional<HostPort> want;
  };
  // The accented host passes with its two UTF-8 bytes unchanged, while a two-byte control
  // character is refused, so a rule that turned away all bytes above 0x7F would fail here.
  const std::vector<Case> cases = {
      {"example.test:443", HostPort{"example.test", 443}},
      {"  example.test:443 ", HostPort{"example.test", 443}},
      {"[::1]:443", HostPort{"::1", 443}},
      {"[2001:db8::1]:+8443", HostPort{"2001:db8::1", 8443}},
      {"h:65535", HostPort{"h", 65535}},
      {"h:1", HostPort{"h", 1}},
      {"caf\xC3\xA9.test:80", HostPort{"caf\xC3\xA9.test", 80}},
      {"", std::nullopt},
      {"example.test", std::nullopt},
      {"example.test:", std::nullopt},
      {":443", std::nullopt},
      {"h:0", std::nullopt},
      {"h:65536", std::nullopt},
      {"h:-1", std::nullopt},
      {"h:+", std::nullopt},
      {"h:44a", std::nullopt},
      {"::1:443", std::nullopt},
      {"[::1]443", std::nullopt},
      {"[]:443", std::nullopt},
      {"user@h:443", std::nullopt},
      {"h/x:443", std::nullopt},
      {"h?:443", std::nullopt},
      {"h\\x:443", std::nullopt},
      {"h x:443", std::nullopt},
      {"h\x7F:443", std::nullopt},
      {"h\xC2\x85:443", std::nullopt},  // U+0085, a C1 control
  };
  for (const auto& c : cases) EXPECT_EQ(parse_host_port(c.target), c.want) << c.target;
}

// An entry's size is the sum of both directions, 517 + 4410 = 4927, and the same two counts appear
// in the header and in the preview.
TEST(ProxyTunnel, EntryFormat) {
  const ProxyEntry e = tunnel_entry("example.test:443", 12, {{"Host", "example.test:443", true}}, 517, 4410);
  EXPECT_EQ(e.method, "CONNECT");
  EXPECT_EQ(e.url, "example.test:443");
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.durationMs, 12u);
  // 36 characters is the length of a UUID in its usual text form with four hyphens.
  EXPECT_EQ(e.id.size(), 36u);
  EXPECT_EQ(e.responseHeaders, (std::vector<KeyValueItem>{{"X-Tunnel-Bytes", "tx=517B, rx=4410B", true}}));
  EXPECT_EQ(e.requestBodyPreview, "");
  EXPECT_EQ(e.responseBodyPreview, "HTTPS CONNECT tunnel to example.test:443 (tx 517 B, rx 4410 B)");
  EXPECT_EQ(e.sizeBytes, 4927u);
  // The sum must stop at the largest value: unsigned addition of max and 5 would wrap round to 4
  // and make a huge tunnel look tiny.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(tunnel_entry("h:1", 0, {}, max, 5).sizeBytes, max);
}

TEST(ProxyTunnel, RelaysBothWaysAndCountsTheBytes) {
  // The upstream reads 517 bytes, answers 4410 and ends its stream.
  const std::string answer(4410, 'r');
  // The handler sends nothing before it has 517 bytes, so the answer shows that the whole request
  // side came through, the early bytes included.
  ScriptedUpstream upstream(
      [&](int fd, const std::string&) {
        (void)recv_at_least(fd, 517);
        send_all(fd, answer);
      },
      /*raw=*/true);
  RunningProxy proxy;
  const std::string target = "127.0.0.1:" + std::to_string(upstream.port());
  RawClient c;
  ASSERT_TRUE(c.connect(proxy.port));
  // Five bytes follow the head at once, before the established line is read.
  ASSERT_TRUE(c.send("connect " + target + " HTTP/1.1\r\nHost: " + target + "\r\nProxy-Authorization: Basic eA==\r\n\r\nearly"));
  // Comparing for equality works here because the upstream is still waiting for 512 bytes, so no
  // relayed byte can arrive right behind the established line.
  EXPECT_EQ(c.read_at_least(kConnectEstablished.size()), kConnectEstablished);
  // Together with the five early bytes this makes 5 + 512 = 517. A proxy that lost what came in
  // along with the head would leave the upstream short of its count.
  ASSERT_TRUE(c.send(std::string(512, 't')));
  // Reading to the end of the stream shows that the upstream's end reaches the client, and the
  // zero error below that it arrives as an orderly close.
  EXPECT_EQ(c.read_all(), answer);
  EXPECT_EQ(c.last_error, 0);
  c.close();

  // The entry holds the final byte counts, so it can only be made once the relay is over; hence
  // the wait.
  const auto events = proxy.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  const ProxyEntry& e = events[0];
  // The client wrote the method in lower case: it is accepted, and the entry has the upper-case
  // form.
  EXPECT_EQ(e.method, "CONNECT");
  EXPECT_EQ(e.url, target);
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.responseHeaders, (std::vector<KeyValueItem>{{"X-Tunnel-Bytes", "tx=517B, rx=4410B", true}}));
  EXPECT_EQ(e.responseBodyPreview, "HTTPS CONNECT tunnel to " + target + " (tx 517 B, rx 4410 B)");
  EXPECT_EQ(e.sizeBytes, 4927u);
  // Credentials meant for the proxy are masked in the entry, while the header's name and its place
  // in the order stay.
  const std::vector<KeyValueItem> headers = {{"Host", target, true}, {"Proxy-Authorization", "[REDACTED]", true}};
  EXPECT_EQ(e.requestHeaders, headers);
}

// An open tunnel is one of the proxy's connections: its stop closes both
// sides, and the tunnel is recorded with what it carried.
TEST(ProxyTunnel, AStopEndsAnOpenTunnel) {
  // Written by the upstream's handler while the test thread polls it, hence atomic. It is declared
  // before the upstream, so it is destroyed after it and the handler's reference stays valid.
  std::atomic<bool> upstream_saw_end{false};
  ScriptedUpstream upstream(
      [&](int fd, const std::string&) {
        char buf[256];
        for (;;) {  // echoes until the tunnel closes
          const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          // Zero is an orderly end and a negative value an error such as a reset; either one means
          // that the tunnel's upstream side is gone.
          if (n <= 0) break;
          send_all(fd, std::string_view(buf, static_cast<std::size_t>(n)));
        }
        upstream_saw_end = true;
      },
      /*raw=*/true);
  RunningProxy proxy;
  const std::string target = "127.0.0.1:" + std::to_string(upstream.port());
  RawClient c;
  ASSERT_TRUE(c.connect(proxy.port));
  ASSERT_TRUE(c.send("CONNECT " + target + " HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(c.read_at_least(kConnectEstablished.size()), kConnectEstablished);
  ASSERT_TRUE(c.send("ping"));
  // The echo proves that both directions are open before the stop, and it fixes the counts
  // expected at the end: 4 bytes out, 4 back.
  EXPECT_EQ(c.read_at_least(4), "ping");

  stop_server(proxy.state->server_slot);
  EXPECT_EQ(c.read_all(), "");
  // An empty read alone would also fit a receive that timed out on a tunnel still open. That case
  // leaves EAGAIN, so the error number tells the two apart.
  EXPECT_NE(c.last_error, EAGAIN) << "the tunnel stayed open";
  // The handler notices the close in its own time, possibly after stop_server has returned, so the
  // flag is polled up to a limit instead of being read once.
  const auto until = std::chrono::steady_clock::now() + testing::kProxyWaitBound;
  while (!upstream_saw_end && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(upstream_saw_end) << "the upstream side stayed open";
  const auto events = proxy.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].responseHeaders, (std::vector<KeyValueItem>{{"X-Tunnel-Bytes", "tx=4B, rx=4B", true}}));
}

// The status stays 200 although the relay fails, because the client has already been sent the
// established line; only the counts tell how far the tunnel got.
TEST(ProxyTunnel, ARelayThatFailsKeepsWhatItMoved) {
  // The upstream takes 100 bytes, sends 3000 and then resets the connection.
  ScriptedUpstream upstream(
      [](int fd, const std::string&) {
        (void)recv_at_least(fd, 100);
        send_all(fd, std::string(3000, 'z'));
        testing::reset_close(fd);
      },
      /*raw=*/true);
  RunningProxy proxy;
  const std::string target = "127.0.0.1:" + std::to_string(upstream.port());
  RawClient c;
  ASSERT_TRUE(c.connect(proxy.port));
  ASSERT_TRUE(c.send("CONNECT " + target + " HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(c.read_at_least(kConnectEstablished.size()), kConnectEstablished);
  ASSERT_TRUE(c.send(std::string(100, 'o')));
  const std::string got = c.read_all();
  const auto events = proxy.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, 200);
  // The received count is compared with what the client really read, so an entry that counted
  // bytes it never passed on would fail. The check below then demands all 3000.
  EXPECT_EQ(events[0].responseHeaders[0].value, "tx=100B, rx=" + std::to_string(got.size()) + "B");
  EXPECT_EQ(got.size(), 3000u);
}

// Nothing listens on the port, so the connect is refused at once. Reply body and entry preview
// carry the same message, and with no bytes relayed there is no X-Tunnel-Bytes header and the size
// is 0.
TEST(ProxyTunnel, RefusedConnectIsABadGatewayEntry) {
  const std::uint16_t closed = testing::free_port();
  RunningProxy proxy;
  const std::string target = "127.0.0.1:" + std::to_string(closed);
  const std::string reply = one_exchange(proxy.port, "CONNECT " + target + " HTTP/1.1\r\n\r\n");
  const std::string message = "Harbinet CONNECT Upstream Error: Connection refused";
  EXPECT_EQ(reply, plain_reply(502, "Bad Gateway", message));
  const auto events = proxy.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].method, "CONNECT");
  EXPECT_EQ(events[0].url, target);
  EXPECT_EQ(events[0].status, 502);
  EXPECT_EQ(events[0].responseBodyPreview, message);
  EXPECT_TRUE(events[0].responseHeaders.empty());
  EXPECT_EQ(events[0].sizeBytes, 0u);
}

TEST(ProxyTunnel, ConnectThatNeverCompletesTimesOut) {
  // A listener whose accept queue is full drops further handshakes, so a
  // connect to it hangs: the tunnel gives up after ten seconds.
  std::uint16_t port = 0;
  // The listener never accepts, so the one queued connection stays in the queue for the whole
  // test.
  const int fd = testing::listen_on_loopback(0, port);
  ASSERT_NE(port, 0);
  // The filler has to stay in scope until the reply is in.
  RawClient filler;  // with a backlog of 0 one connection fills the queue
  ASSERT_TRUE(filler.connect(port));

  RunningProxy proxy;
  const std::string target = "127.0.0.1:" + std::to_string(port);
  // This exchange lasts as long as the proxy's own limit, so the test needs about ten seconds to
  // pass.
  const std::string reply = one_exchange(proxy.port, "CONNECT " + target + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply, plain_reply(504, "Gateway Timeout", "Harbinet CONNECT Upstream Timeout (10s)."));
  const auto events = proxy.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, 504);
  EXPECT_EQ(events[0].responseBodyPreview, "Harbinet CONNECT Upstream Timeout (10s).");
  EXPECT_EQ(events[0].sizeBytes, 0u);
  ::close(fd);
}

// Unlike a refused or timed-out connect, which is recorded with 502 or 504, a target that does not
// parse gets a 400 and no entry. The targets break different rules of the parser: no port, port 0
// or 65536, missing brackets, a user part and a path.
TEST(ProxyTunnel, InvalidTargetsAreRefusedWithoutEntry) {
  RunningProxy proxy;
  for (const std::string target : {"nohost", "h:0", "::1:443", "u@h:443", "h/x:443", "h:65536"}) {
    EXPECT_EQ(one_exchange(proxy.port, "CONNECT " + target + " HTTP/1.1\r\n\r\n"),
              plain_reply(400, "Bad Request", "Invalid CONNECT host:port target."))
        << target;
  }
  EXPECT_TRUE(proxy.events().empty());
}

TEST(ProxyTunnel, ExcludedTunnelsWorkButLeaveNoEntry) {
  ScriptedUpstream upstream(
      [](int fd, const std::string&) {
        const std::string in = recv_at_least(fd, 4);
        send_all(fd, in);
      },
      /*raw=*/true);
  RunningProxy proxy;
  proxy.set_exclude_hosts({"127.0.0.1"});
  const std::string target = "127.0.0.1:" + std::to_string(upstream.port());
  // The payload travels in the same write as the head, so the reply is the established line
  // followed directly by the echoed bytes.
  const std::string reply = one_exchange(proxy.port, "CONNECT " + target + " HTTP/1.1\r\n\r\nping");
  EXPECT_EQ(reply, std::string(kConnectEstablished) + "ping");
  // The second tunnel serves as a marker. It is recorded once the list is empty again, so a count
  // of exactly one shows that the excluded tunnel before it left nothing, without waiting for an
  // entry that should not come.
  proxy.set_exclude_hosts({});
  (void)one_exchange(proxy.port, "CONNECT " + target + " HTTP/1.1\r\n\r\npong");
  EXPECT_EQ(proxy.wait_events(1).size(), 1u);
  EXPECT_EQ(proxy.entries().size(), 1u);
}

}  // namespace
}  // namespace harbinet

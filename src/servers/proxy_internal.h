#pragma once
// Socket helpers shared by the capture proxy's source files.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace harbinet::proxy_detail {

inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Writes every byte of `buffers` within `limit`; false on an error or the
// time-out (after which the connection is of no further use). The buffer
// sequence is taken by value: the coroutine runs after the call's
// temporaries are gone (the bytes themselves must outlive the await).
// On a socket in non-blocking mode what the socket takes at once is written
// straight away (the usual case: a reply fits its send buffer), and only
// the rest waits, under the time limit.
template <class Buffers>
boost::asio::awaitable<bool> write_all(boost::asio::ip::tcp::socket& socket, Buffers buffers,
                                       std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::vector<boost::asio::const_buffer> rest;
  for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
    const boost::asio::const_buffer piece(*it);
    if (piece.size() > 0) rest.push_back(piece);
  }
  if (socket.non_blocking()) {
    boost::system::error_code ec;
    std::size_t written = socket.write_some(rest, ec);
    if (ec && ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) co_return false;
    if (ec) written = 0;
    while (!rest.empty() && written >= rest.front().size()) {
      written -= rest.front().size();
      rest.erase(rest.begin());
    }
    if (rest.empty()) co_return true;
    rest.front() += written;
  }
  if (rest.empty()) co_return true;
  boost::asio::steady_timer timer(socket.get_executor());
  timer.expires_after(limit);
  auto writing = boost::asio::async_write(socket, rest, kTuple) || timer.async_wait(kTuple);
  auto got = co_await std::move(writing);
  if (got.index() != 0) co_return false;
  auto [ec, n] = std::get<0>(got);
  (void)n;
  co_return !ec;
}

// Closes with a reset (linger 0): the client cannot take what it got for a
// complete reply.
void reset_connection(boost::asio::ip::tcp::socket& socket) noexcept;

// Decimal or hexadecimal unsigned 64-bit text with an optional leading
// "+" and nothing else; none on anything else or overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned base);

// a + b, or the largest value when the sum would not fit (byte counters).
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace harbinet::proxy_detail

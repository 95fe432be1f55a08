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
template <class Buffers>
boost::asio::awaitable<bool> write_all(boost::asio::ip::tcp::socket& socket, Buffers buffers,
                                       std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(socket.get_executor());
  timer.expires_after(limit);
  auto writing = boost::asio::async_write(socket, buffers, kTuple) || timer.async_wait(kTuple);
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

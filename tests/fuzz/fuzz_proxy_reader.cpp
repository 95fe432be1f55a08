// The capture proxy's request reader: a request head and body give the same
// outcome (the request, or the same refusal) however the client's bytes are
// cut into reads. The first two bytes choose the cut points.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "model/text.h"
#include "src/servers/proxy.h"

namespace {

using harbinet::ProxyReadOutcome;

// A client that hands out its bytes `step` at a time (the first read
// `first`), then ends its stream.
class PiecesIo final : public harbinet::ProxyClientIo {
 public:
  PiecesIo(std::string_view bytes, std::size_t step, std::size_t first) : bytes_(bytes), step_(step), next_(first) {}

  boost::asio::awaitable<harbinet::ProxyReadResult> read_some(std::span<char> buffer,
                                                             std::chrono::milliseconds) override {
    if (bytes_.empty()) co_return harbinet::ProxyReadResult{harbinet::ProxyReadStatus::Eof, 0};
    const std::size_t n = std::min({buffer.size(), bytes_.size(), std::max<std::size_t>(next_, 1)});
    std::copy_n(bytes_.data(), n, buffer.data());
    bytes_.remove_prefix(n);
    next_ = step_;
    co_return harbinet::ProxyReadResult{harbinet::ProxyReadStatus::Data, n};
  }
  boost::asio::awaitable<void> write_interim(std::string_view) override { co_return; }

 private:
  std::string_view bytes_;
  std::size_t step_;
  std::size_t next_;
};

struct Seen {
  ProxyReadOutcome::Kind kind;
  std::string method, target, version, body, message;
  harbinet::ProxyHeaders headers;
  std::uint16_t status;
  bool operator==(const Seen&) const = default;
};

Seen read_in_pieces(std::string_view bytes, std::size_t step, std::size_t first) {
  PiecesIo io(bytes, step, first);
  boost::asio::io_context ctx;
  std::optional<ProxyReadOutcome> out;
  boost::asio::co_spawn(
      ctx, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await harbinet::read_proxy_request(io)); },
      [](std::exception_ptr e) {
        if (e) std::abort();  // the reader reports by outcome, never by exception
      });
  ctx.run();
  if (!out) std::abort();
  const auto& r = out->request;
  // A CONNECT request's "body" is whatever came along with its head: the
  // first bytes of the tunnel, which do depend on the reads.
  const bool tunnel = harbinet::iequals_ascii(r.method, "CONNECT");
  return {out->kind, r.method, r.target, r.version, tunnel ? std::string() : r.body, out->message, r.headers,
          out->status};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t step = data[0] % 64 + 1;
  const std::size_t first = data[1] * 37;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Seen whole = read_in_pieces(bytes, bytes.size() + 1, bytes.size() + 1);
  if (read_in_pieces(bytes, step, first) != whole) std::abort();
  if (read_in_pieces(bytes, 1, 1) != whole) std::abort();
  return 0;
}

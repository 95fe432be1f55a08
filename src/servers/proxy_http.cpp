// Plain HTTP through the capture proxy: the upstream request, the reply to
// the client (buffered up to 64 KiB, streamed beyond), recording and the
// exclude-host match.
#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "model/headers.h"
#include "model/text.h"
#include "model/uuid.h"
#include "src/http/prepared_request.h"
#include "src/servers/proxy.h"
#include "src/servers/proxy_internal.h"
#include "src/http/reason_phrase.h"
#include "src/url/url.h"

namespace harbinet {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;

// Chunks buffered between the engine and one exchange before the transfer
// pauses.
constexpr std::size_t kUpstreamBufferLimit = 256 * 1024;

// Returns a pointer into the caller's headers, valid only while they live and stay unchanged, or
// null when no field matches. Of duplicate fields the first wins.
const std::string* first_header(const ProxyHeaders& headers, std::string_view lower_name) {
  for (const auto& [name, value] : headers) {
    if (iequals_ascii(name, lower_name)) return &value;
  }
  return nullptr;
}

// The lower-cased names listed in every field called `field`.
template <class Fields, class NameOf, class ValueOf>
std::vector<std::string> listed_names(const Fields& fields, std::string_view field, NameOf name_of, ValueOf value_of) {
  std::vector<std::string> names;
  for (const auto& f : fields) {
    // Repeated fields add up: two Connection fields yield the names of both.
    if (!iequals_ascii(name_of(f), field)) continue;
    std::string_view rest = value_of(f);
    while (!rest.empty()) {
      // Each pass takes one comma-separated item. For "close, X-Foo" the comma is at 5, so "close"
      // is taken first, then " X-Foo" is trimmed and lower-cased to "x-foo". Without a comma,
      // substr runs to the end and the loop stops after that item. Empty items, as in "a,,b", are
      // skipped.
      const std::size_t comma = rest.find(',');
      const std::string_view item = trim(rest.substr(0, comma));
      if (!item.empty()) names.push_back(ascii_lower(item));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return names;
}

// An exact comparison against names already lower-cased by listed_names, so the caller has to pass
// a lower-cased name too.
bool contains(const std::vector<std::string>& names, std::string_view lower) {
  return std::find(names.begin(), names.end(), lower) != names.end();
}

// Fields that end at this proxy, in the request.
bool is_request_hop_field(std::string_view lower) {
  static constexpr std::array<std::string_view, 11> kNames = {
      "host", "connection", "content-length", "proxy-connection", "transfer-encoding", "proxy-authorization",
      "keep-alive", "te", "trailer", "upgrade", "expect"};
  return std::find(kNames.begin(), kNames.end(), lower) != kNames.end();
}

// Fields that end at this proxy, in the reply (the proxy frames its own).
bool is_reply_hop_field(std::string_view lower) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "connection", "content-length", "content-encoding", "transfer-encoding", "keep-alive",
      "proxy-connection", "te", "trailer", "upgrade"};
  return std::find(kNames.begin(), kNames.end(), lower) != kNames.end();
}

// Walks each comma-separated element of each Via field, since earlier hops may share one field.
// The second word of an element is compared, the one after the protocol version; an element
// without two words never matches.
bool carries_own_via(const ProxyHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (!iequals_ascii(name, "via")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const auto tokens = split_words(rest.substr(0, comma), 2);
      if (tokens.size() == 2 && iequals_ascii(tokens[1], kProxyViaName)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

// Whether a parsed host reaches the listener on 127.0.0.1.
bool reaches_loopback_listener(const url::Host& host) {
  switch (host.kind) {
    case url::HostKind::IPv4:
      return host.ipv4 == 0x7F000001u || host.ipv4 == 0;
    case url::HostKind::IPv6: {
      const auto& a = host.ipv6;
      const bool mapped = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0 && a[5] == 0xFFFF;
      return mapped && ((a[6] == 0x7F00 && a[7] == 0x0001) || (a[6] == 0 && a[7] == 0));
    }
    case url::HostKind::Domain: {
      const std::string_view name = host.text;
      constexpr std::string_view kLocal = "localhost";
      // Accepts "localhost" and names below it. For "a.localhost" the size is 11, so the character
      // at 11 - 9 - 1 = 1 has to be the dot; "mylocalhost" has an "l" there and fails. The size
      // test keeps that index in range and also refuses a bare ".localhost".
      return name == kLocal ||
             (name.size() > kLocal.size() + 1 && name.ends_with(kLocal) && name[name.size() - kLocal.size() - 1] == '.');
    }
    default:
      return false;
  }
}

// Fills what is known before anything is sent. Status, reply fields and timing are added later by
// forward_proxy_request.
ProxyEntry new_entry(const ProxyRequest& request, const std::string& url) {
  ProxyEntry entry;
  entry.id = new_uuid_v4();
  entry.method = request.method;
  entry.url = url;
  entry.requestBodyPreview = body_preview(request.body);
  return entry;
}

// Builds the size line of a chunk by prepending hex digits, lowest first. For 300 the digits come
// out as c, 2, 1, giving "12c". The do-while makes zero produce "0" instead of an empty line.
std::string chunk_header(std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kHex[size & 0xF]);
    size >>= 4;
  } while (size != 0);
  out += "\r\n";
  return out;
}

// The 502 of an exchange that got no usable answer: head and message in
// two writes, the second also after a failed first.
asio::awaitable<void> write_upstream_error(tcp::socket& client, std::string message) {
  // Both head and message live in the coroutine frame, message because it is taken by value, so
  // the buffers below stay valid while the writes are suspended.
  const std::string head = "HTTP/1.1 502 Bad Gateway\r\ncontent-type: text/plain\r\nContent-Length: " +
                           std::to_string(message.size()) + "\r\nConnection: close\r\n\r\n";
  auto first = proxy_detail::write_all(client, asio::buffer(head), kProxyWriteTimeout);
  (void)co_await std::move(first);
  auto second = proxy_detail::write_all(client, asio::buffer(message), kProxyWriteTimeout);
  (void)co_await std::move(second);
}

// Makes the record describe the 502 the client was sent. It overwrites the status and header
// fields, which matters when the upstream head had already been stored and the body failed
// afterwards.
void fill_upstream_error(ProxyEntry& entry, const std::string& message) {
  entry.status = 502;
  entry.responseHeaders = {KeyValueItem{"content-type", "text/plain", true}};
  entry.responseBodyPreview = body_preview(message);
  entry.sizeBytes = message.size();
}

}  // namespace

// ---- the upstream request ---------------------------------------------------------------

std::string upstream_url(const ProxyRequest& request) {
  if (request.target.starts_with("http://") || request.target.starts_with("https://")) return request.target;
  const std::string* host = first_header(request.headers, "host");
  return "http://" + (host != nullptr ? sanitise_header_value(*host) : std::string("127.0.0.1")) + request.target;
}

std::vector<HeaderField> forwarded_request_headers(const ProxyHeaders& headers) {
  const auto name_of = [](const auto& h) -> std::string_view { return h.first; };
  const auto value_of = [](const auto& h) -> std::string_view { return h.second; };
  // A sender can name further per-connection fields in Connection, or in Proxy-Connection. With
  // "Connection: close, X-Foo" the field X-Foo is meant for this hop alone and is dropped below.
  std::vector<std::string> listed = listed_names(headers, "connection", name_of, value_of);
  for (auto& n : listed_names(headers, "proxy-connection", name_of, value_of)) listed.push_back(std::move(n));

  std::vector<HeaderField> out;
  // One extra place for the Via field appended at the end.
  out.reserve(headers.size() + 1);
  for (const auto& [raw_name, raw_value] : headers) {
    std::string name = sanitise_header_name(raw_name);
    if (name.empty()) continue;
    const std::string lower = ascii_lower(name);
    if (is_request_hop_field(lower) || contains(listed, lower)) continue;
    std::string value = sanitise_header_value(raw_value);
    // Checked after sanitising, so a field that is still not valid is left out instead of making
    // the whole request fail.
    if (!is_valid_header_name(name) || !is_valid_header_value(value)) continue;
    out.push_back({std::move(name), std::move(value)});
  }
  // Appended after any Via fields the client sent, which are kept, so the chain of hops stays in
  // order.
  out.push_back({"Via", std::string(kProxyVia)});
  return out;
}

bool names_this_proxy(std::string_view host, std::uint16_t port, std::uint16_t listen_port) {
  // The cheap port test comes first: a host on another port cannot be this listener, whatever it
  // resolves to.
  if (port != listen_port) return false;
  std::string text(host);
  if (text.find(':') != std::string::npos && !text.starts_with("[")) text = "[" + text + "]";
  auto parsed = url::parse_host(text);
  return parsed && reaches_loopback_listener(parsed.value());
}

namespace {

// is_proxy_loop and target_host over the URL as parsed once (none: it does
// not parse).
bool is_proxy_loop_parsed(const url::Url* parsed, const ProxyHeaders& headers, std::uint16_t listen_port) {
  if (carries_own_via(headers)) return true;
  if (parsed == nullptr || !parsed->host) return false;
  const auto port = parsed->port ? parsed->port : url::default_port(parsed->scheme);
  return port && *port == listen_port && reaches_loopback_listener(*parsed->host);
}

std::string target_host_parsed(const url::Url* parsed, const ProxyHeaders& headers) {
  if (parsed != nullptr && parsed->host) return parsed->host->text;
  const std::string* host = first_header(headers, "host");
  if (host == nullptr) return {};
  const std::string_view value = trim(*host);
  if (value.starts_with("[")) {
    const std::size_t close = value.find(']', 1);
    if (close != std::string_view::npos) return std::string(value.substr(1, close - 1));
  }
  return std::string(value.substr(0, value.find(':')));
}

}  // namespace

bool is_proxy_loop(std::string_view url, const ProxyHeaders& headers, std::uint16_t listen_port) {
  auto parsed = url::parse(url);
  return is_proxy_loop_parsed(parsed ? &parsed.value() : nullptr, headers, listen_port);
}

// ---- exclusion -------------------------------------------------------------------------------

std::string target_host(std::string_view url, const ProxyHeaders& headers) {
  auto parsed = url::parse(url);
  return target_host_parsed(parsed ? &parsed.value() : nullptr, headers);
}

// Host and patterns are both trimmed, stripped of trailing dots and lower-cased, so "Example.com."
// equals "example.com". An empty host matches nothing, and empty patterns are ignored.
bool host_matches_exclude_list(std::string_view host, const std::vector<std::string>& patterns) {
  std::string_view h = trim(host);
  while (h.starts_with('[')) h.remove_prefix(1);
  while (h.ends_with(']')) h.remove_suffix(1);
  while (h.ends_with('.')) h.remove_suffix(1);
  const std::string normal = ascii_lower(h);
  if (normal.empty()) return false;
  for (const std::string& raw : patterns) {
    std::string_view p = trim(raw);
    while (p.ends_with('.')) p.remove_suffix(1);
    const std::string pattern = ascii_lower(p);
    if (pattern.empty()) continue;
    if (pattern.starts_with("*.") && pattern.size() > 2) {
      const std::string_view suffix = std::string_view(pattern).substr(2);
      // "*.example.com" covers names below the domain but not the domain itself. For
      // "a.example.com", 13 - 11 - 1 = 1 is the dot, so it matches; "badexample.com" has a "d" in
      // that place and does not.
      if (normal.size() > suffix.size() && normal.ends_with(suffix) &&
          normal[normal.size() - suffix.size() - 1] == '.') {
        return true;
      }
    } else if (pattern == "*.") {
      continue;
    } else if (normal == pattern) {
      return true;
    }
  }
  return false;
}

// Without a list, or when reading it throws, the host counts as not excluded and the exchange is
// recorded.
bool is_host_excluded(const ProxyContext& context, std::string_view host) {
  if (!context.exclude_hosts) return false;
  try {
    return context.exclude_hosts->read(
        [&](const std::vector<std::string>& list) { return host_matches_exclude_list(host, list); });
  } catch (...) {
    return false;
  }
}

// ---- recording ---------------------------------------------------------------------------------

void record_proxy_entry(const ProxyContext& context, ProxyEntry entry) {
  if (context.entries) {
    try {
      std::deque<ProxyEntry> dropped;  // freed outside the lock
      ProxyEntry kept = entry;         // copied outside it too
      context.entries->with([&](std::deque<ProxyEntry>& entries) {
        entries.push_front(std::move(kept));
        while (entries.size() > kProxyEntryLimit) {
          dropped.push_back(std::move(entries.back()));
          entries.pop_back();
        }
      });
    } catch (...) {
      // Nothing kept; the event still goes out.
    }
  }
  try {
    if (context.on_entry) context.on_entry(entry);
  } catch (...) {
  }
}

// Unlike forwarded_request_headers this keeps the per-connection fields, so the record shows what
// the client sent. Values go through mask_header_value first; the forwarded copy is built
// separately and is not masked.
std::vector<KeyValueItem> collect_captured_headers(const ProxyHeaders& headers) {
  std::vector<KeyValueItem> out;
  out.reserve(headers.size());
  for (const auto& [raw_name, raw_value] : headers) {
    std::string name = sanitise_header_name(raw_name);
    if (name.empty()) continue;
    std::string value = mask_header_value(name, sanitise_header_value(raw_value));
    out.push_back(KeyValueItem{std::move(name), std::move(value), true});
  }
  return out;
}

// The cut is made in bytes and may split a multi-byte character, so the conversion to valid UTF-8
// has to come after it.
std::string body_preview(std::string_view bytes) { return to_valid_utf8(bytes.substr(0, kProxyPreviewLimit)); }

// ---- the reply -----------------------------------------------------------------------------------

ReplyHead upstream_reply_head(const ResponseHead& head) {
  // Produces the status line and fields without the closing blank line. The caller adds the
  // framing fields and the blank line once it knows whether the body is absent, buffered or
  // streamed.
  ReplyHead out;
  std::string_view phrase = reason_phrase(head.status);
  // The phrase is looked up from the status code; a code without a known phrase gets "OK".
  if (phrase.empty()) phrase = "OK";
  out.head = "HTTP/1.1 " + std::to_string(head.status) + " " + sanitise_header_value(phrase) + "\r\n";

  const auto name_of = [](const HeaderField& h) -> std::string_view { return h.name; };
  const auto value_of = [](const HeaderField& h) -> std::string_view { return h.value; };
  const std::vector<std::string> listed = listed_names(head.headers, "connection", name_of, value_of);

  for (const HeaderField& field : head.headers) {
    std::string name = sanitise_header_name(field.name);
    if (name.empty()) continue;
    // A value with a control character other than tab, or with a byte above 0x7E, is replaced by
    // an empty one. The field name is still recorded and may still be sent.
    const bool printable = std::all_of(field.value.begin(), field.value.end(), [](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
    std::string value = printable ? sanitise_header_value(field.value) : std::string();
    // Recorded before the hop filter, so the entry also shows fields that the client does not
    // receive. Only this copy is masked.
    out.recorded.push_back(KeyValueItem{name, mask_header_value(name, value), true});
    const std::string lower = ascii_lower(name);
    if (is_reply_hop_field(lower) || contains(listed, lower)) continue;
    out.head += name;
    out.head += ": ";
    out.head += value;
    out.head += "\r\n";
  }
  return out;
}

bool reply_has_no_body(std::string_view method, std::uint16_t status) {
  return iequals_ascii(method, "HEAD") || (status >= 100 && status <= 199) || status == 204 || status == 304;
}

// ---- forwarding ----------------------------------------------------------------------------------

// GCC 12 mistakes the coroutine frame's own operator delete, once inlined
// here, for a mismatch with its operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> forward_proxy_request(tcp::socket& client, const ProxyContext& context,
                                            const ProxyRequest& request, ConnectionTicket& ticket) {
  // Every reply begins with ticket.begin_reply(): once the proxy has been
  // stopped the exchange ends there, unanswered and unrecorded.
  const std::string url = upstream_url(request);
  auto parsed = url::parse(url);
  const url::Url* parsed_url = parsed ? &parsed.value() : nullptr;
  if (is_proxy_loop_parsed(parsed_url, request.headers, context.listen_port)) {
    if (!ticket.begin_reply()) co_return;
    auto refusing = write_plain_reply(client, 508, "Loop Detected", kLoopDetectedText);
    co_await std::move(refusing);
    co_return;
  }
  const bool excluded = is_host_excluded(context, target_host_parsed(parsed_url, request.headers));
  ProxyEntry entry = new_entry(request, url);
  entry.requestHeaders = collect_captured_headers(request.headers);
  const Clock::time_point started = Clock::now();

  const auto finish = [&] {
    if (excluded) return;
    entry.timestampMs = now_ms();
    entry.durationMs = whole_ms_since(started);
    record_proxy_entry(context, std::move(entry));
  };

  // Sending.
  std::optional<std::string> failure;
  std::optional<HttpStream> stream;
  if (!parsed) {
    failure = "invalid URL " + url + ": " + std::string(parsed.error().message());
  } else if (context.client == nullptr) {
    failure = "shared HTTP client unavailable";
  } else {
    PreparedRequest upstream;
    upstream.method = is_valid_method_token(request.method) ? request.method : std::string("GET");
    upstream.url = std::move(parsed.value());
    upstream.headers = forwarded_request_headers(request.headers);
    if (!request.body.empty()) upstream.body = request.body;
    upstream.timeout = kProxyUpstreamTimeout;
    auto opening = HttpStream::async_open(ClientRequest{context.client, std::move(upstream)},
                                          StreamOptions{kUpstreamBufferLimit}, asio::use_awaitable);
    AppResult<HttpStream> opened = co_await std::move(opening);
    if (opened) {
      stream.emplace(std::move(opened).value());
    } else {
      failure = opened.error().message;
    }
  }
  if (failure) {
    if (!ticket.begin_reply()) co_return;
    const std::string message = std::string(kUpstreamErrorPrefix) + *failure;
    auto writing = write_upstream_error(client, message);
    co_await std::move(writing);
    fill_upstream_error(entry, message);
    finish();
    co_return;
  }

  // The reply head.
  const ResponseHead& head = stream->head();
  ReplyHead reply = upstream_reply_head(head);
  entry.status = head.status;
  entry.responseHeaders = std::move(reply.recorded);

  if (reply_has_no_body(request.method, head.status)) {
    stream.reset();  // nothing more is read
    if (!ticket.begin_reply()) co_return;
    reply.head += "Connection: close\r\n\r\n";
    auto writing = proxy_detail::write_all(client, asio::buffer(reply.head), kProxyWriteTimeout);
    (void)co_await std::move(writing);
    finish();
    co_return;
  }

  // The body: buffered while it fits in 64 KiB, then streamed. An HTTP/1.1
  // client gets the stream chunked, so a body that fails part-way ends
  // without the last chunk; an HTTP/1.0 client gets it up to the close, and
  // a failure resets the connection instead.
  const bool chunked = !iequals_ascii(request.version, "HTTP/1.0");
  std::string buffered;
  std::string preview;
  std::uint64_t total = 0;
  bool streaming = false;
  bool write_failed = false;
  std::optional<std::string> body_error;
  for (;;) {
    auto reading = stream->async_read(asio::use_awaitable);
    StreamChunk chunk = co_await std::move(reading);
    if (chunk.kind == StreamChunk::Kind::End) break;
    if (chunk.kind != StreamChunk::Kind::Data) {
      body_error = chunk.kind == StreamChunk::Kind::Error ? chunk.error : std::string("transfer cancelled");
      break;
    }
    const std::string_view data = chunk.data;
    total = proxy_detail::saturating_add(total, data.size());
    if (preview.size() < kProxyPreviewLimit) preview.append(data.substr(0, kProxyPreviewLimit - preview.size()));

    std::vector<asio::const_buffer> out;
    std::string buffered_header;
    std::string data_header;
    if (!streaming) {
      if (buffered.size() + data.size() <= kProxyReplyBufferLimit) {
        buffered.append(data);
        continue;
      }
      if (!ticket.begin_reply()) co_return;
      streaming = true;
      reply.head += chunked ? "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" : "Connection: close\r\n\r\n";
      out.push_back(asio::buffer(reply.head));
      if (!buffered.empty()) {
        if (chunked) {
          buffered_header = chunk_header(buffered.size());
          out.push_back(asio::buffer(buffered_header));
        }
        out.push_back(asio::buffer(buffered));
        if (chunked) out.push_back(asio::buffer("\r\n", 2));
      }
    }
    if (chunked) {
      data_header = chunk_header(data.size());
      out.push_back(asio::buffer(data_header));
    }
    out.push_back(asio::buffer(data.data(), data.size()));
    if (chunked) out.push_back(asio::buffer("\r\n", 2));
    auto writing = proxy_detail::write_all(client, out, kProxyWriteTimeout);
    const bool written = co_await std::move(writing);
    std::string().swap(buffered);
    if (!written) {
      write_failed = true;
      break;
    }
  }
  stream.reset();  // cancels what is left of the transfer

  if (streaming) {
    if (!write_failed && !body_error) {
      if (chunked) {
        auto writing = proxy_detail::write_all(client, asio::buffer("0\r\n\r\n", 5), kProxyWriteTimeout);
        (void)co_await std::move(writing);
      }
    } else if (body_error && !chunked) {
      ticket.leave();  // before the socket closes
      proxy_detail::reset_connection(client);
    }
    entry.responseBodyPreview = body_preview(preview);
    entry.sizeBytes = total;
  } else if (body_error) {
    // Nothing has gone out yet: a body cut short becomes the 502.
    if (!ticket.begin_reply()) co_return;
    const std::string message = std::string(kUpstreamErrorPrefix) + *body_error;
    auto writing = write_upstream_error(client, message);
    co_await std::move(writing);
    fill_upstream_error(entry, message);
  } else {
    if (!ticket.begin_reply()) co_return;
    reply.head += "Content-Length: " + std::to_string(buffered.size()) + "\r\nConnection: close\r\n\r\n";
    const std::array<asio::const_buffer, 2> out{asio::buffer(reply.head), asio::buffer(buffered)};
    auto writing = proxy_detail::write_all(client, out, kProxyWriteTimeout);
    (void)co_await std::move(writing);
    entry.responseBodyPreview = body_preview(preview);
    entry.sizeBytes = total;
  }
  finish();
}
#pragma GCC diagnostic pop

}  // namespace harbinet

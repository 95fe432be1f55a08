#pragma once
// URL records, the URL parser and serializer, host parsing, percent-encoding
// and application/x-www-form-urlencoded, following the WHATWG URL Standard.
//
// All text is UTF-8. Input that is not valid UTF-8 is read as if every bad
// sequence were U+FFFD. Nothing here throws across the API: failures come
// back as a ParseError inside a Result.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/result.h"

namespace harbinet::url {

// ---- errors -----------------------------------------------------------------

// The reasons a parse fails; names follow the standard's validation errors.
enum class ErrorCode : std::uint8_t {
  InvalidBase,                   // the base URL text itself does not parse
  MissingSchemeNonRelativeUrl,   // relative input with no (usable) base
  HostMissing,
  PortOutOfRange,
  PortInvalid,
  DomainToAscii,                 // IDNA processing rejected the name or it came out empty
  DomainInvalidCodePoint,
  HostInvalidCodePoint,          // opaque host with a forbidden code point
  IPv4TooManyParts,
  IPv4NonNumericPart,
  IPv4OutOfRange,
  IPv6Unclosed,
  IPv6InvalidCompression,
  IPv6TooManyPieces,
  IPv6MultipleCompression,
  IPv6InvalidCodePoint,
  IPv6TooFewPieces,
  IPv4InIPv6TooManyPieces,
  IPv4InIPv6InvalidCodePoint,
  IPv4InIPv6OutOfRangePart,
  IPv4InIPv6TooFewParts,
};

struct ParseError {
  ErrorCode code;
  // A short English text for the failure, e.g. "invalid port number".
  std::string_view message() const;
  bool operator==(const ParseError&) const = default;
};

template <class T>
using UrlResult = harbinet::Result<T, ParseError>;

// ---- hosts ------------------------------------------------------------------

enum class HostKind : std::uint8_t { Domain, IPv4, IPv6, Opaque, Empty };

struct Host {
  HostKind kind = HostKind::Empty;
  // The serialized host: the ASCII domain, the percent-encoded opaque host,
  // dotted-decimal IPv4, "[...]" IPv6 (compressed), or "" for the empty host.
  std::string text;
  std::uint32_t ipv4 = 0;                 // HostKind::IPv4 only
  std::array<std::uint16_t, 8> ipv6{};    // HostKind::IPv6 only

  const std::string& serialize() const { return text; }
  bool operator==(const Host&) const = default;
};

// The host parser. `opaque` is true for URLs with a non-special scheme.
UrlResult<Host> parse_host(std::string_view input, bool opaque = false);

// Domain to ASCII (UTS 46 ToASCII, non-transitional, no hyphen or DNS length
// checks, with the bidi and joiner checks), then the forbidden domain code
// point check. An all-ASCII name is only lower-cased. No IPv4 handling.
UrlResult<std::string> domain_to_ascii(std::string_view domain);

std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);  // without brackets

// ---- URL records --------------------------------------------------------------

struct Url {
  std::string scheme;                  // lower-case, without ":"
  std::string username;                // percent-encoded
  std::string password;                // percent-encoded
  std::optional<Host> host;            // nullopt is the null host
  std::optional<std::uint16_t> port;   // nullopt also when it is the scheme's default
  // With opaque_path the path is one opaque string. Otherwise it is a list of
  // segments, kept here in serialized form: every segment preceded by "/"
  // ("" is the empty list, "/" a list of one empty segment).
  bool opaque_path = false;
  std::string path;
  std::optional<std::string> query;     // percent-encoded, without "?"
  std::optional<std::string> fragment;  // percent-encoded, without "#"

  bool is_special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The path list (empty for an opaque path).
  std::vector<std::string_view> path_segments() const;

  // The URL serializer.
  std::string serialize(bool exclude_fragment = false) const;

  // The URL API getters.
  std::string href() const { return serialize(); }
  std::string origin() const;            // serialized origin; "null" when opaque
  std::string protocol() const;          // "https:"
  const std::string& get_username() const { return username; }
  const std::string& get_password() const { return password; }
  std::string host_port() const;         // the "host" getter: hostname[:port]
  const std::string& hostname() const;
  std::string port_string() const;       // the "port" getter; "" when null
  const std::string& pathname() const { return path; }
  std::string search() const;            // "?q" or ""
  std::string hash() const;              // "#f" or ""

  bool operator==(const Url&) const = default;
};

// The basic URL parser. The input is trimmed of leading and trailing C0
// controls and spaces, and tabs and newlines inside it are dropped.
UrlResult<Url> parse(std::string_view input, const Url* base = nullptr);
// The same with a base given as text; a base that fails gives InvalidBase.
UrlResult<Url> parse(std::string_view input, std::string_view base);

// The special schemes' default ports (nullopt for "file" and non-special).
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// ---- percent-encoding ------------------------------------------------------------

enum class EncodeSet : std::uint8_t {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,  // application/x-www-form-urlencoded
};

// UTF-8 percent-encodes `input` with `set`, appending to `out`. With
// space_as_plus a space becomes "+" (the form-urlencoded serializer's rule).
void percent_encode(std::string& out, std::string_view input, EncodeSet set,
                    bool space_as_plus = false);
std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus = false);
// Bytes to bytes: "%XX" with two hex digits becomes that byte, anything
// else (a lone "%" included) is kept.
std::string percent_decode(std::string_view input);
// UTF-8 decode without BOM, bad sequences replaced by U+FFFD (as UTF-8).
std::string utf8_decode_lossy(std::string_view bytes);

// ---- application/x-www-form-urlencoded --------------------------------------------

using QueryPair = std::pair<std::string, std::string>;
using QueryPairs = std::vector<QueryPair>;

// Bytes to name/value pairs: "&"-separated, "+" is a space, percent escapes
// decoded, then UTF-8 decoded with replacement.
QueryPairs parse_form_urlencoded(std::string_view input);
// Name/value pairs to text: "name=value" joined with "&", each side
// percent-encoded with the form-urlencoded set and a space as "+".
std::string serialize_form_urlencoded(std::span<const QueryPair> pairs);

// URLSearchParams semantics: the query becomes the serialized list, and an
// empty list makes it null.
void set_query_pairs(Url& url, std::span<const QueryPair> pairs);
// Appends the serialized pairs to the query as it stands, joined by "&";
// the existing text is kept as written. An empty list changes nothing.
void append_query_pairs(Url& url, std::span<const QueryPair> pairs);
// The query read as form-urlencoded pairs (none for a null query).
QueryPairs query_pairs(const Url& url);

}  // namespace harbinet::url

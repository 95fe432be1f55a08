// The basic URL parser, the URL serializer and the URL API getters.
//
// The parser follows the standard's state machine over UTF-8 bytes. Bytes at
// or above 0x80 never change state, so working byte by byte is the same as
// working by code point. Components are written straight into the record;
// the "buffer" of the standard is a range of the input wherever possible.
#include <charconv>

#include "src/url/internal.h"

namespace harbinet::url {

using namespace detail;

// Several codes share one text, so callers that must tell the IPv4 or IPv6 failures apart have to
// look at code itself.
std::string_view ParseError::message() const {
  switch (code) {
    case ErrorCode::InvalidBase: return "invalid base URL";
    case ErrorCode::MissingSchemeNonRelativeUrl: return "relative URL without a base";
    case ErrorCode::HostMissing: return "empty host";
    case ErrorCode::PortOutOfRange: return "port number out of range";
    case ErrorCode::PortInvalid: return "invalid port number";
    case ErrorCode::DomainToAscii: return "invalid international domain name";
    case ErrorCode::DomainInvalidCodePoint: return "invalid domain character";
    case ErrorCode::HostInvalidCodePoint: return "invalid host character";
    case ErrorCode::IPv4TooManyParts:
    case ErrorCode::IPv4NonNumericPart:
    case ErrorCode::IPv4OutOfRange: return "invalid IPv4 address";
    case ErrorCode::IPv6Unclosed:
    case ErrorCode::IPv6InvalidCompression:
    case ErrorCode::IPv6TooManyPieces:
    case ErrorCode::IPv6MultipleCompression:
    case ErrorCode::IPv6InvalidCodePoint:
    case ErrorCode::IPv6TooFewPieces:
    case ErrorCode::IPv4InIPv6TooManyPieces:
    case ErrorCode::IPv4InIPv6InvalidCodePoint:
    case ErrorCode::IPv4InIPv6OutOfRangePart:
    case ErrorCode::IPv4InIPv6TooFewParts: return "invalid IPv6 address";
  }
  return "invalid URL";
}

namespace {

// An empty port marks a special scheme without a default port, as for "file". Being in the table
// is what makes a scheme special.
struct SchemeInfo {
  std::string_view name;
  std::optional<std::uint16_t> port;
};
constexpr SchemeInfo kSpecial[] = {
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", std::nullopt},
};

// The comparison is exact, so the scheme must already be in lower case; the parser lower-cases it
// while reading.
const SchemeInfo* special_info(std::string_view scheme) {
  for (const auto& s : kSpecial) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

UrlResult<Url> fail(ErrorCode code) { return harbinet::unexpected(ParseError{code}); }

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// "Starts with a Windows drive letter", for the input from position p on.
bool starts_with_windows_drive_letter(std::string_view s, std::size_t p) {
  if (p > s.size() || s.size() - p < 2) return false;
  if (!is_windows_drive_letter(s.substr(p, 2))) return false;
  // "C:" at the end of the input counts, and so does "C:/x", but "C:x" does not, because the
  // letter and colon must fill the whole segment.
  if (s.size() - p == 2) return true;
  const char c = s[p + 2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Reads three bytes from i without a check; the callers test the size of s first.
bool iequals_2e(std::string_view s, std::size_t i) {
  return s[i] == '%' && s[i + 1] == '2' && (s[i + 2] == 'e' || s[i + 2] == 'E');
}
bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && iequals_2e(s, 0));
}
bool is_double_dot(std::string_view s) {
  // Choosing by length keeps the index reads in range and covers each mix of plain and escaped
  // dots, such as ".%2E" with four bytes.
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return (s[0] == '.' && iequals_2e(s, 1)) || (iequals_2e(s, 0) && s[3] == '.');
    case 6: return iequals_2e(s, 0) && iequals_2e(s, 3);
    default: return false;
  }
}

// Drops the last path segment, except a lone drive letter of a file URL.
void shorten_path(Url& url) {
  if (url.path.empty()) return;
  // A non-empty path here starts with '/', so rfind finds one. "/a/b" becomes "/a", and "/a"
  // becomes empty.
  const std::size_t last = url.path.rfind('/');
  if (last == 0 && url.scheme == "file" &&
      is_normalized_windows_drive_letter(std::string_view(url.path).substr(1))) {
    return;
  }
  url.path.resize(last);
}

std::string_view first_segment(const std::string& path) {
  if (path.empty()) return {};
  // The search starts at 1 to step over the leading slash: for "/C:/x" it finds 3, and the result
  // is the two characters "C:".
  const std::size_t next = path.find('/', 1);
  return std::string_view(path).substr(1, next == std::string::npos ? std::string::npos : next - 1);
}

// Drops leading and trailing C0 controls and spaces, and every tab and
// newline; repairs bad UTF-8. Copies only when something has to change.
std::string_view clean_input(std::string_view in, std::string& storage) {
  while (!in.empty() && is_c0_or_space(static_cast<unsigned char>(in.front()))) in.remove_prefix(1);
  while (!in.empty() && is_c0_or_space(static_cast<unsigned char>(in.back()))) in.remove_suffix(1);
  bool tabs = false, bad_utf8 = false;
  for (std::size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      tabs = tabs || c == '\t' || c == '\n' || c == '\r';
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(in, i);
    if (!len) {
      // Stopping here may leave a later tab unseen, which does no harm, since one flag is enough
      // to reach the erase step below.
      bad_utf8 = true;
      break;
    }
    i += len;
  }
  // The result views either the caller's input or storage, so both must stay alive as long as it
  // is used.
  if (!tabs && !bad_utf8) return in;
  storage = bad_utf8 ? utf8_decode_lossy(in) : std::string(in);
  // Erasing after the repair matters: the bytes of a character split by a tab have each been
  // replaced by then, and are not joined into a new character.
  std::erase_if(storage, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return storage;
}

enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Outside the range of a byte, so the end of the input can be handled as one more character
// without matching a real one.
constexpr unsigned kEof = 0x100;

// Good for one run, since run() moves the result out and does not reset the position. The input
// and the base are held by reference and must outlive it.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  UrlResult<Url> run();

 private:
  unsigned at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }
  bool remaining_starts_with(char ch) const { return at(p_ + 1) == static_cast<unsigned char>(ch); }
  // Has to be called again whenever url_.scheme is set, because later states read special_ and not
  // the scheme.
  void set_special() { special_ = special_info(url_.scheme) != nullptr; }

  // Opens a new path segment (its leading "/") unless one is open.
  void open_segment() {
    if (seg_start_ == std::string::npos) {
      seg_start_ = url_.path.size();
      url_.path.push_back('/');
    }
  }
  // The path state's end-of-segment steps; `c` is the code point that ended it.
  void close_segment(unsigned c);

  std::string_view in_;
  // May be null. The states that read it unchecked are entered only after NoScheme or Scheme has
  // found a base.
  const Url* base_;
  Url url_;
  std::size_t p_ = 0;
  bool special_ = false;
  // Position in url_.path of the slash that opened the current segment, or npos when no segment is
  // open.
  std::size_t seg_start_ = std::string::npos;
};

// Runs once a segment is fully written, so dot segments are recognized in their encoded form. The
// path set leaves '%' alone, which is why "%2e" is still visible as such.
void Parser::close_segment(unsigned c) {
  const bool slash = c == '/' || (special_ && c == '\\');
  const std::string_view seg = std::string_view(url_.path).substr(seg_start_ + 1);
  if (is_double_dot(seg)) {
    // For "/a/b/.." the segment starts at 4: cutting there gives "/a/b" and shorten_path gives
    // "/a". If no slash follows, one is added for "/a/"; otherwise the next segment brings its
    // own.
    url_.path.resize(seg_start_);
    shorten_path(url_);
    if (!slash) url_.path.push_back('/');
  } else if (is_single_dot(seg)) {
    url_.path.resize(seg_start_);
    if (!slash) url_.path.push_back('/');
  } else if (url_.scheme == "file" && seg_start_ == 0 && is_windows_drive_letter(seg)) {
    // Turns "/C|" into "/C:". Index 2 is the separator, since index 0 is the slash and index 1 the
    // letter.
    url_.path[2] = ':';
  }
  seg_start_ = std::string::npos;
}

UrlResult<Url> Parser::run() {
  State state = State::SchemeStart;
  const ByteSet& path_set = set_of(EncodeSet::Path);
  const ByteSet& c0_set = set_of(EncodeSet::C0Control);
  const ByteSet& fragment_set = set_of(EncodeSet::Fragment);

  std::size_t buf_start = 0;       // start of the standard's buffer in the input
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  std::uint32_t port_value = 0;
  bool port_digits = false;

  // A state that does --p_ hands the same character to the next state, as the loop adds one again.
  // At position 0 the unsigned value wraps round and comes back to 0.
  for (;; ++p_) {
    unsigned c = at(p_);
    switch (state) {
      case State::SchemeStart:
        if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
          url_.scheme.push_back(static_cast<char>(to_lower(static_cast<unsigned char>(c))));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p_;
        }
        break;

      case State::Scheme:
        if (c != kEof && (is_ascii_alnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
          url_.scheme.push_back(static_cast<char>(to_lower(static_cast<unsigned char>(c))));
        } else if (c == ':') {
          set_special();
          if (url_.scheme == "file") {
            state = State::File;
          } else if (special_ && base_ && base_->scheme == url_.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special_) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            // Skips the slash just seen, so PathOrAuthority looks at the character after it. If
            // that is no second slash, open_segment writes the skipped one into the path.
            ++p_;
          } else {
            url_.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          // No scheme after all, as in "foo/bar". What was collected is dropped and the increment
          // wraps the position to 0, so the whole input is read again.
          url_.scheme.clear();
          state = State::NoScheme;
          p_ = static_cast<std::size_t>(-1);  // start over
        }
        break;

      case State::NoScheme:
        // A base with an opaque path has no segments to resolve against, so it accepts nothing but
        // a fragment: "#x" works and "x" fails.
        if (!base_ || (base_->opaque_path && c != '#')) return fail(ErrorCode::MissingSchemeNonRelativeUrl);
        if (base_->opaque_path && c == '#') {
          url_.scheme = base_->scheme;
          url_.path = base_->path;
          url_.opaque_path = true;
          url_.query = base_->query;
          url_.fragment.emplace();
          set_special();
          state = State::Fragment;
        } else if (base_->scheme != "file") {
          state = State::Relative;
          --p_;
        } else {
          state = State::File;
          --p_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::Relative;
          --p_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
          buf_start = p_ + 1;
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::Relative:
        // The scheme is copied before set_special so that the backslash test below follows the
        // rules of the base.
        url_.scheme = base_->scheme;
        set_special();
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (special_ && c == '\\') {
          state = State::RelativeSlash;
        } else {
          // Starts from a copy of the base and then drops what the reference replaces. An empty
          // reference keeps path and query; the fragment of the base is not copied.
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            // With the base path "/a/b" and the input "c" this leaves "/a", and the Path state
            // adds "/c".
            shorten_path(url_);
            state = State::Path;
            --p_;
          }
        }
        break;

      case State::RelativeSlash:
        if (special_ && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
          buf_start = p_ + 1;
        } else {
          // The path is not copied here, because a reference starting with a slash replaces all of
          // it.
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          state = State::Path;
          --p_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        // Any number of slashes and backslashes is skipped, and the first other character, or the
        // end, begins the authority.
        if (c != '/' && c != '\\') {
          state = State::Authority;
          buf_start = p_;
          --p_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // The last '@' ends the user information, so an earlier one was part of it and is added
          // as %40. In "u@v@h" the username becomes "u%40v" and the host is h.
          std::string* target = password_token_seen ? &url_.password : &url_.username;
          if (at_sign_seen) target->append("%40");
          at_sign_seen = true;
          const ByteSet& userinfo = set_of(EncodeSet::Userinfo);
          for (std::size_t i = buf_start; i < p_; ++i) {
            const auto b = static_cast<unsigned char>(in_[i]);
            // The first colon separates username and password. Later ones belong to the password
            // and are escaped, since the userinfo set holds ':'.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              target = &url_.password;
              continue;
            }
            encode_byte(*target, b, userinfo);
          }
          buf_start = p_ + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (at_sign_seen && buf_start == p_) return fail(ErrorCode::HostMissing);
          // Goes back to the start of the host, which this state has scanned past while looking
          // for '@'. The loop's increment lands on buf_start.
          p_ = buf_start - 1;
          state = State::Host;
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buf_start == p_) return fail(ErrorCode::HostMissing);
          auto host = parse_host(in_.substr(buf_start, p_ - buf_start), !special_);
          if (!host) return harbinet::unexpected(std::move(host).error());
          url_.host = std::move(*host);
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (special_ && buf_start == p_) return fail(ErrorCode::HostMissing);
          auto host = parse_host(in_.substr(buf_start, p_ - buf_start), !special_);
          if (!host) return harbinet::unexpected(std::move(host).error());
          url_.host = std::move(*host);
          state = State::PathStart;
          --p_;
        } else if (c == '[') {
          inside_brackets = true;
        } else if (c == ']') {
          inside_brackets = false;
        }
        break;

      case State::Port:
        if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
          port_digits = true;
          port_value = port_value * 10 + (c - '0');
          // Checking after each digit keeps port_value small enough not to overflow. Leading zeros
          // are harmless: "00080" is 80.
          if (port_value > 65535) return fail(ErrorCode::PortOutOfRange);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (port_digits) {
            const SchemeInfo* info = special_info(url_.scheme);
            if (info && info->port && *info->port == port_value) {
              url_.port.reset();
            } else {
              url_.port = static_cast<std::uint16_t>(port_value);
            }
          }
          state = State::PathStart;
          --p_;
        } else {
          return fail(ErrorCode::PortInvalid);
        }
        break;

      case State::File:
        url_.scheme = "file";
        special_ = true;
        url_.host.emplace();  // the empty host
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            // A reference that starts with a drive letter is a full path of its own, so nothing of
            // the base path may remain in front of it.
            if (!starts_with_windows_drive_letter(in_, p_)) {
              shorten_path(url_);
            } else {
              url_.path.clear();
            }
            state = State::Path;
            --p_;
          }
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
          buf_start = p_ + 1;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(in_, p_)) {
              const std::string_view first = first_segment(base_->path);
              if (is_normalized_windows_drive_letter(first)) {
                url_.path.push_back('/');
                url_.path.append(first);
              }
            }
          }
          state = State::Path;
          --p_;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view buffer = in_.substr(buf_start, p_ - buf_start);
          if (is_windows_drive_letter(buffer)) {
            // The drive letter is the first path segment, not a host.
            open_segment();
            // The segment is left open, so the Path state closes it when it reads the delimiter
            // again, and close_segment then changes '|' to ':'.
            url_.path.append(buffer);
            state = State::Path;
          } else if (buffer.empty()) {
            url_.host.emplace();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return harbinet::unexpected(std::move(host).error());
            if (host->kind == HostKind::Domain && host->text == "localhost") {
              host->text.clear();
              host->kind = HostKind::Empty;
            }
            url_.host = std::move(*host);
            state = State::PathStart;
          }
          --p_;
        }
        break;

      case State::PathStart:
        if (special_) {
          state = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment.emplace();
          // At the end of the input a URL that is not special keeps an empty path.
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p_;
        }
        break;

      case State::Path:
        // Does nothing if FileHost left a drive letter segment open. After a final slash it opens
        // an empty segment, which is how "/a/" keeps its last slash.
        open_segment();
        // Plain segment bytes in one run, without going round the switch.
        while (c != kEof && c != '/' && c != '?' && c != '#' && !(special_ && c == '\\')) {
          encode_byte(url_.path, static_cast<unsigned char>(c), path_set);
          c = at(++p_);
        }
        if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
          close_segment(c);
          if (c == '?') {
            url_.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          encode_byte(url_.path, static_cast<unsigned char>(c), path_set);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url_.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state = State::Fragment;
        } else if (c == ' ') {
          // Just the space directly before '?' or '#' is escaped; in "a  ?x" the first one stays
          // as it is. Spaces at the end of the input were removed by clean_input.
          const unsigned next = at(p_ + 1);
          if (next == '?' || next == '#') {
            url_.path.append("%20");
          } else {
            url_.path.push_back(' ');
          }
        } else if (c != kEof) {
          encode_byte(url_.path, static_cast<unsigned char>(c), c0_set);
        }
        break;

      case State::Query: {
        // The special set differs from the plain one by the apostrophe, which is escaped in
        // special URLs.
        const ByteSet& query_set = set_of(special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
        while (c != kEof && c != '#') {
          encode_byte(*url_.query, static_cast<unsigned char>(c), query_set);
          c = at(++p_);
        }
        if (c == '#') {
          url_.fragment.emplace();
          state = State::Fragment;
        }
        break;
      }

      case State::Fragment:
        while (c != kEof) {
          encode_byte(*url_.fragment, static_cast<unsigned char>(c), fragment_set);
          c = at(++p_);
        }
        break;
    }
    // The test comes after the switch, so the end of the input is itself handled by a state. A
    // state that stepped back leaves p_ different from the size, and the next state sees the end
    // as well.
    if (p_ == in_.size()) break;
  }
  // url_ is a member, not a local variable, so without the move it would be copied.
  return std::move(url_);
}

}  // namespace

bool is_special_scheme(std::string_view scheme) { return special_info(scheme) != nullptr; }

// Empty both for a scheme that is not special and for "file", so the result does not tell whether
// a scheme is special.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  const SchemeInfo* info = special_info(scheme);
  return info ? info->port : std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// The views point into path and become invalid when it changes. "/a/" gives "a" and an empty
// segment, "/" gives one empty segment, and an empty path gives none.
std::vector<std::string_view> Url::path_segments() const {
  std::vector<std::string_view> out;
  if (opaque_path) return out;
  std::string_view rest = path;
  while (!rest.empty()) {
    // At the top of each round rest starts with the slash before the next segment.
    rest.remove_prefix(1);
    const std::size_t next = rest.find('/');
    out.push_back(rest.substr(0, next));
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next);
  }
  return out;
}

std::string Url::serialize(bool exclude_fragment) const {
  std::string out;
  out.reserve(scheme.size() + username.size() + password.size() + (host ? host->text.size() : 0) +
              path.size() + (query ? query->size() : 0) + (fragment ? fragment->size() : 0) + 16);
  out.append(scheme);
  out.push_back(':');
  // Tests for the presence of a host, not its text, so an empty host still writes the slashes.
  if (host) {
    out.append("//");
    if (has_credentials()) {
      out.append(username);
      if (!password.empty()) {
        out.push_back(':');
        out.append(password);
      }
      out.push_back('@');
    }
    out.append(host->text);
    if (port) {
      out.push_back(':');
      out.append(std::to_string(*port));
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // A path starting with an empty segment would read back as a host.
    out.append("/.");
  }
  out.append(path);
  // A query that is present but empty keeps its "?", unlike in search(). The fragment below works
  // the same way.
  if (query) {
    out.push_back('?');
    out.append(*query);
  }
  if (!exclude_fragment && fragment) {
    out.push_back('#');
    out.append(*fragment);
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    std::string out = scheme;
    out.append("://");
    if (host) out.append(host->text);
    if (port) {
      out.push_back(':');
      out.append(std::to_string(*port));
    }
    return out;
  }
  // This includes "file", which is special but has no origin of its own here.
  return "null";
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_port() const {
  if (!host) return {};
  if (!port) return host->text;
  return host->text + ":" + std::to_string(*port);
}

const std::string& Url::hostname() const {
  // The method returns a reference, so the empty result needs an object that outlives the call.
  static const std::string kEmpty;
  return host ? host->text : kEmpty;
}

std::string Url::port_string() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::search() const {
  // Missing and empty queries look the same here; callers that must tell them apart have to look
  // at query.
  if (!query || query->empty()) return {};
  return "?" + *query;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty()) return {};
  return "#" + *fragment;
}

UrlResult<Url> parse(std::string_view input, const Url* base) {
  // Must live until run() returns, because the parser may be reading from it. The finished Url
  // owns its strings.
  std::string storage;
  const std::string_view cleaned = clean_input(input, storage);
  return Parser(cleaned, base).run();
}

UrlResult<Url> parse(std::string_view input, std::string_view base) {
  // The cast selects the overload that takes a pointer; a bare nullptr could match the
  // std::string_view one too.
  auto b = parse(base, static_cast<const Url*>(nullptr));
  // The reason why the base failed is replaced by InvalidBase, so that it is not mistaken for an
  // error in input.
  if (!b) return harbinet::unexpected(ParseError{ErrorCode::InvalidBase});
  return parse(input, &*b);
}

}  // namespace harbinet::url

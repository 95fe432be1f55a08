// Host parsing: domains (IDNA through ICU's UTS 46), IPv4, IPv6, opaque hosts.
#include <dlfcn.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <limits>
#include <optional>

#include "src/url/internal.h"

namespace harbinet::url {

using namespace detail;

namespace {

UrlResult<Host> fail(ErrorCode code) { return harbinet::unexpected(ParseError{code}); }

// ---- forbidden code points ----------------------------------------------------

constexpr ByteSet make_forbidden_host() {
  ByteSet s;
  // The length 17 is given because the list starts with a NUL byte, at which a view built from the
  // bare literal would end. '%' is not in the list, so an opaque host may carry percent escapes.
  s.add(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
  return s;
}
constexpr ByteSet kForbiddenHost = make_forbidden_host();

// A domain is checked after percent-decoding, so a '%' found then is refused: "a%2541" decodes
// once to "a%41" and fails here.
constexpr ByteSet make_forbidden_domain() {
  ByteSet s = kForbiddenHost;
  for (int c = 0; c <= 0x1F; ++c) s.add(static_cast<unsigned char>(c));
  s.add('%');
  s.add(0x7F);
  return s;
}
constexpr ByteSet kForbiddenDomain = make_forbidden_domain();

// ---- IDNA ---------------------------------------------------------------------
//
// ICU's UTS 46 processor does the mapping, normalization, bidi and joiner
// checks. It always reports hyphen and DNS length problems; those bits are
// masked out below, which gives CheckHyphens=false and VerifyDnsLength=false.
// (IDNA2008 libraries such as libidn2 add their own code point and hyphen
// rules on top of UTS 46 that cannot be switched off, and reject names like
// "\u2665.net" that URLs accept.)

// ICU's UTS 46 data is Unicode 15.0. Unicode 15.1 changed the status of
// these code points; the newer mapping is applied before ICU sees the name.
// A mapping of 0 means "ignored" (dropped).
struct CodePointFix {
  UChar32 first, last;
  UChar32 to;  // for a range, the mapping of `first`; the rest follow in order
};
constexpr CodePointFix kUnicode151Fixes[] = {
    {0x04C0, 0x04C0, 0x04CF},    // CYRILLIC LETTER PALOCHKA
    {0x10A0, 0x10C5, 0x2D00},    // Georgian capitals to Nuskhuri
    {0x180E, 0x180E, 0},         // MONGOLIAN VOWEL SEPARATOR
    {0x1E9E, 0x1E9E, 0x00DF},    // LATIN CAPITAL LETTER SHARP S
    {0x206A, 0x206F, 0},         // deprecated format characters
    {0x2132, 0x2132, 0x214E},    // TURNED CAPITAL F
    {0x2183, 0x2183, 0x2184},    // ROMAN NUMERAL REVERSED ONE HUNDRED
    {0x2F868, 0x2F868, 0x36FC},  // CJK compatibility ideographs
    {0x2F874, 0x2F874, 0x5F53},
    {0x2F91F, 0x2F91F, 0x243AB},
    {0x2F95F, 0x2F95F, 0x7AEE},
    {0x2F9BF, 0x2F9BF, 0x45D7},
};

// The ranges in the table do not overlap, so the first hit is the only one and the order of the
// entries does not matter.
const CodePointFix* find_fix(UChar32 cp) {
  for (const auto& f : kUnicode151Fixes) {
    if (cp >= f.first && cp <= f.last) return &f;
  }
  return nullptr;
}

// Returns the name with the fixes applied, or nullopt when none applies.
std::optional<std::string> apply_unicode151_fixes(std::string_view s) {
  // Stays empty until the first fix is met, so a name that needs none is not copied.
  std::optional<std::string> out;
  const auto* data = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < len;) {
    const int32_t start = i;
    UChar32 cp;
    U8_NEXT(data, i, len, cp);
    // 0x04C0 is the lowest code point in the table, and the comparison spares smaller ones the
    // scan; an entry below it would need this bound lowered. U8_NEXT yields a negative value for
    // ill-formed bytes, which fail the comparison too and are kept as they are.
    const CodePointFix* fix = cp >= 0x04C0 ? find_fix(cp) : nullptr;
    if (!fix) {
      if (out) out->append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    // At the first fix, everything before it is copied in one go; from then on the branch above
    // appends each unchanged code point.
    if (!out) out.emplace(s.substr(0, static_cast<std::size_t>(start)));
    if (fix->to != 0) {
      char buf[4];
      int32_t n = 0;
      // The offset within the range carries over: U+10A1 becomes 0x2D00 + 1 = U+2D01. Four bytes
      // are enough for one code point in UTF-8.
      U8_APPEND_UNSAFE(buf, n, fix->to + (cp - fix->first));
      out->append(buf, static_cast<std::size_t>(n));
    }
  }
  return out;
}

// ICU is loaded on first use: only a host with non-ASCII characters needs
// it, and a process that never meets one (the headless shell answering one
// call) does not pay for loading it. Its entry points carry ICU's version in
// their names, as its headers spell them.
#define HARBINET_STRINGIFY_(x) #x
// The second macro level makes the preprocessor expand the argument before it is quoted. With #
// applied directly, the text would be "uidna_openUTS46" itself and not the versioned symbol that
// the ICU header defines it as.
#define HARBINET_STRINGIFY(x) HARBINET_STRINGIFY_(x)

// `instance` is set last, after the library, both symbols and the open call have succeeded, so
// testing it alone tells whether the rest can be used.
struct Idna {
  decltype(&uidna_openUTS46) open = nullptr;
  decltype(&uidna_nameToASCII_UTF8) name_to_ascii = nullptr;
  const UIDNA* instance = nullptr;
};

// The static is initialized once, even when several threads arrive together. A failed load is
// remembered as well: `instance` stays null and no later call tries again. The library is left
// open, since the function pointers and the instance are used until the process ends.
const Idna& idna() {
  static const Idna loaded = [] {
    Idna i;
    // The major version comes from the headers this was compiled with, so the library matches the
    // function types taken from them by decltype. With major version 72 the name would be
    // "libicuuc.so.72".
    void* lib = ::dlopen("libicuuc.so." HARBINET_STRINGIFY(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return i;
    i.open = reinterpret_cast<decltype(&uidna_openUTS46)>(::dlsym(lib, HARBINET_STRINGIFY(uidna_openUTS46)));
    i.name_to_ascii =
        reinterpret_cast<decltype(&uidna_nameToASCII_UTF8)>(::dlsym(lib, HARBINET_STRINGIFY(uidna_nameToASCII_UTF8)));
    if (i.open == nullptr || i.name_to_ascii == nullptr) return i;
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = i.open(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    if (U_SUCCESS(status)) i.instance = p;
    return i;
  }();
  return loaded;
}

// Errors that UTS 46 reports only under CheckHyphens or VerifyDnsLength,
// both of which are off here.
constexpr uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Answers nullopt both for a name that UTS 46 refuses and when ICU could not be loaded;
// domain_to_ascii reports both as DomainToAscii.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const Idna& icu = idna();
  if (icu.instance == nullptr) return std::nullopt;
  std::optional<std::string> fixed = apply_unicode151_fixes(domain);
  // `domain` now points into `fixed`, which therefore has to live as long as the loop below.
  if (fixed) domain = *fixed;
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = icu.name_to_ascii(icu.instance, domain.data(), static_cast<int32_t>(domain.size()),
                                             out.data(), static_cast<int32_t>(out.size()), &info,
                                             &status);
    // This must be tested before U_FAILURE, because an overflow counts as a failure as well. ICU
    // then returns the length it needs, so the second attempt gets a buffer of n + 1 bytes; a
    // second overflow ends the loop with nullopt.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    // ICU reports a bad name in info.errors while `status` still says success, so both have to be
    // looked at.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

// ---- IPv4 ------------------------------------------------------------------------

struct Ipv4Number {
  std::uint64_t value;  // saturates at 2^40, well past every limit that matters
};

// The prefix picks the radix: "0x1F" is 31, "017" is 15, and "08" is refused because 8 is no octal
// digit. A bare "0x" has no digits left after the prefix and counts as 0, while a single "0" is
// too short for a prefix and is read as decimal.
std::optional<Ipv4Number> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned d;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return std::nullopt;
      d = static_cast<unsigned>(hex_value(c));
    } else {
      if (c < '0' || c >= '0' + radix) return std::nullopt;
      d = c - '0';
    }
    v = v * radix + d;
    // Capping after each digit keeps v at 2^40 or less, so the next step stays below 2^45 and
    // cannot wrap, however many digits follow. The remaining characters are still checked.
    if (v > kCap) v = kCap;
  }
  return Ipv4Number{v};
}

// Decides in parse_host whether a name must be an IPv4 address. Only the last label counts, after
// one trailing dot is dropped: "a.1." and "a.0x1" answer true, "1.a" and "a.." false.
bool ends_in_a_number(std::string_view s) {
  if (s.empty()) return false;
  if (s.back() == '.') {
    s.remove_suffix(1);
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
    // A label of digits counts even when it is no valid number: "a.08" goes to parse_ipv4 and
    // fails there instead of passing as a domain.
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Takes one to four parts, the last of which fills all the bytes the others leave. "127.1" has two
// parts: 1 + (127 << 24) = 0x7F000001, which is 127.0.0.1.
UrlResult<Host> parse_ipv4(std::string_view s) {
  std::string_view parts[5];
  std::size_t count = 0;
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);  // one trailing dot is allowed
  for (std::size_t start = 0;;) {
    const std::size_t dot = s.find('.', start);
    // Tested before the write, so a fifth part is refused and `count` stays within 1 to 4 for the
    // arithmetic below.
    if (count == 4) return fail(ErrorCode::IPv4TooManyParts);
    parts[count++] = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::uint64_t numbers[4];
  for (std::size_t i = 0; i < count; ++i) {
    const auto n = parse_ipv4_number(parts[i]);
    // An empty part, as in "1..2", ends up here too.
    if (!n) return fail(ErrorCode::IPv4NonNumericPart);
    numbers[i] = n->value;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail(ErrorCode::IPv4OutOfRange);
  }
  // The last part may be as large as its bytes allow: below 2^32 when alone, then 2^24, 2^16 and
  // 2^8 for two, three and four parts. Each limit is under the 2^40 cap, so a capped number is
  // still seen as out of range.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return fail(ErrorCode::IPv4OutOfRange);
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  Host h;
  h.kind = HostKind::IPv4;
  h.ipv4 = static_cast<std::uint32_t>(address);
  h.text = serialize_ipv4(h.ipv4);
  return h;
}

// ---- IPv6 ------------------------------------------------------------------------

UrlResult<Host> parse_ipv6(std::string_view s) {
  // Must start as zeros: the pieces that "::" stands for are not written, and the embedded IPv4
  // form builds its pieces up from 0.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  // Index of the piece that follows "::"; empty while none has been seen.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = s.size();
  // Past the end this gives 0x100, a value no byte has, so looking ahead needs no bounds check.
  // Test for kEof before casting to a byte, since the cast would turn it into 0.
  const auto at = [&](std::size_t i) { return i < n ? static_cast<unsigned char>(s[i]) : 0x100u; };
  constexpr unsigned kEof = 0x100;

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(ErrorCode::IPv6InvalidCompression);
    p += 2;
    // "::" uses up one zero piece by itself, so it stands for at least one.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return fail(ErrorCode::IPv6TooManyPieces);
    // The first colon of an inner "::" was consumed after the previous piece, so a colon here is
    // the second one.
    if (at(p) == ':') {
      if (compress) return fail(ErrorCode::IPv6MultipleCompression);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    // Stops after four digits; a fifth, as in "12345", is then neither ':' nor the end and is
    // refused below.
    while (length < 4 && at(p) != kEof && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail(ErrorCode::IPv4InIPv6InvalidCodePoint);
      // The digits just read as hexadecimal are the first decimal number of an embedded IPv4
      // address, so go back and read them again.
      p -= length;
      // The IPv4 address fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return fail(ErrorCode::IPv4InIPv6TooManyPieces);
      int numbers_seen = 0;
      while (at(p) != kEof) {
        // -1 means no digit yet. A value of 0 with another digit behind it is a leading zero, so
        // "0" is accepted and "01" refused.
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail(ErrorCode::IPv4InIPv6InvalidCodePoint);
          }
        }
        if (at(p) == kEof || !is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          return fail(ErrorCode::IPv4InIPv6InvalidCodePoint);
        }
        while (at(p) != kEof && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail(ErrorCode::IPv4InIPv6InvalidCodePoint);
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          // Checked after each digit, so a long run of digits cannot overflow the int.
          if (ipv4_piece > 255) return fail(ErrorCode::IPv4InIPv6OutOfRangePart);
          ++p;
        }
        // Two numbers share a piece: 192 and then 168 give 0xC0 * 0x100 + 0xA8 = 0xC0A8. `piece`
        // moves on after the second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(ErrorCode::IPv4InIPv6TooFewParts);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", is refused; in "1::" another colon follows, which
      // the next round takes as the compression.
      if (at(p) == kEof) return fail(ErrorCode::IPv6InvalidCodePoint);
    } else if (at(p) != kEof) {
      return fail(ErrorCode::IPv6InvalidCodePoint);
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces written after "::" to the end and leaves zeros in the gap. For "1::2",
    // address[2] holds 2, `compress` is 2 and `piece` is 3, so one swap puts the 2 into
    // address[7].
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail(ErrorCode::IPv6TooFewPieces);
  }
  Host h;
  h.kind = HostKind::IPv6;
  h.ipv6 = address;
  // 39 characters for the longest address plus the two brackets.
  h.text.reserve(41);
  h.text.push_back('[');
  h.text.append(serialize_ipv6(address));
  h.text.push_back(']');
  return h;
}

// ---- opaque hosts ------------------------------------------------------------------

UrlResult<Host> parse_opaque_host(std::string_view s) {
  // The check runs on the raw bytes, before encoding. An empty host is accepted here with its own
  // kind, whereas domain_to_ascii refuses an empty name.
  for (char c : s) {
    if (kForbiddenHost.has(static_cast<unsigned char>(c))) return fail(ErrorCode::HostInvalidCodePoint);
  }
  Host h;
  h.kind = s.empty() ? HostKind::Empty : HostKind::Opaque;
  percent_encode(h.text, s, EncodeSet::C0Control);
  return h;
}

}  // namespace

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  out.reserve(15);
  for (int i = 3; i >= 0; --i) {
    out.append(std::to_string((address >> (8 * i)) & 0xFF));
    if (i) out.push_back('.');
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Strictly longer, so the earlier of two equal runs wins; as best_len starts at 1, a lone zero
    // piece is written as "0".
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  out.reserve(39);
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // Elsewhere than at the start, the piece before has already written one colon:
      // 1:0:0:0:0:0:0:2 gives "1:", ":" and "2".
      out.append(i == 0 ? "::" : ":");
      i += best_len - 1;
      continue;
    }
    constexpr char kHex[] = "0123456789abcdef";
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 15;
      // Drops leading zeros but keeps the last digit, so 0x00A0 is "a0" and a zero piece outside
      // the run is "0".
      if (d || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

UrlResult<std::string> domain_to_ascii(std::string_view domain) {
  const auto invalid = [](ErrorCode code) { return harbinet::unexpected(ParseError{code}); };
  std::string result;
  if (is_ascii(domain)) {
    // No IDNA processing for an all-ASCII name, "xn--" labels included:
    // only lower-casing and the code point check.
    result.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) {
      const auto c = static_cast<unsigned char>(domain[i]);
      if (kForbiddenDomain.has(c)) return invalid(ErrorCode::DomainInvalidCodePoint);
      result[i] = static_cast<char>(to_lower(c));
    }
  } else {
    std::optional<std::string> ascii = uts46_to_ascii(domain);
    if (!ascii) return invalid(ErrorCode::DomainToAscii);
    result = std::move(*ascii);
    // Checked after the mapping because it can produce forbidden ASCII characters: the fullwidth
    // percent sign U+FF05 becomes '%'.
    for (char c : result) {
      if (kForbiddenDomain.has(static_cast<unsigned char>(c))) return invalid(ErrorCode::DomainInvalidCodePoint);
    }
  }
  // Besides empty input, this catches names that the mapping empties, such as a lone soft hyphen.
  if (result.empty()) return invalid(ErrorCode::DomainToAscii);
  return result;
}

// Brackets are looked at first, so an IPv6 address is parsed the same way whether or not the host
// is opaque.
UrlResult<Host> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail(ErrorCode::IPv6Unclosed);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) return parse_opaque_host(input);

  // Owns the bytes that `domain` points at once a decoding step has run, so it has to outlive the
  // calls below.
  std::string decoded;
  std::string_view domain = input;
  // Decoded before the ASCII test, because "%C3%A9" is ASCII as written but stands for a non-ASCII
  // letter that needs IDNA.
  if (domain.find('%') != std::string_view::npos) {
    decoded = percent_decode(domain);
    domain = decoded;
  }
  if (!is_ascii(domain)) {
    decoded = utf8_decode_lossy(domain);
    domain = decoded;
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return harbinet::unexpected(std::move(ascii).error());
  // Tested on the finished ASCII form, so escaped digits count: "%31%32%37.1" becomes "127.1" and
  // then 127.0.0.1. There is no way back to a domain from here: "a.1" is an error.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  Host h;
  h.kind = HostKind::Domain;
  h.text = std::move(*ascii);
  return h;
}

}  // namespace harbinet::url

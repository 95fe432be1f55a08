/*
 * Checks placeholder substitution, the built-in `$` values, request-wide resolution and secret
 * masking. Lists of EnvVariable are built with two small factories, passed through
 * substitute_variables, resolve_request or mask_secret_values, and the result is compared as exact
 * text. Random or clock-based values have no fixed text, so they are checked by shape, by range,
 * or by reading the clock before and after the call. The tests share constants and helpers but no
 * mutable state, so they do not depend on the order they run in.
 */
#include "src/workspace/env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "model/uuid.h"

namespace harbinet {
namespace {

using Vars = std::vector<EnvVariable>;

// The flags come as enabled, secret here, but EnvVariable stores secret before enabled, so the
// initializer swaps them. Both are bool, so a mix-up would compile silently and turn a disabled
// variable into a secret one.
EnvVariable var(std::string key, std::string value, bool enabled = true, bool secret = false) {
  return EnvVariable{std::move(key), std::move(value), secret, enabled};
}
// Enabled stays the third argument, as in var, so secret("A", "abc", false) is a disabled secret.
EnvVariable secret(std::string key, std::string value, bool enabled = true) {
  return var(std::move(key), std::move(value), enabled, true);
}

// Upper-case A to F fails, which is how the UUID and hex tests enforce lower case. It is also
// passed directly to std::all_of, so it has to stay callable with a single char.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A 36-character version 4 UUID in lower case, hyphenated 8-4-4-4-12, with the
// version nibble 4 and the variant bits 10.
::testing::AssertionResult is_uuid_v4(const std::string& s) {
  // The length test comes first because indexes 14 and 19 are read below without a bounds check.
  if (s.size() != 36) return ::testing::AssertionFailure() << '"' << s << "\" is not 36 characters";
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The slots follow from the group lengths: the first hyphen is at 8, and each later one is a
    // hyphen plus four digits further on, at 13, 18 and 23.
    const bool hyphen_slot = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_slot ? s[i] != '-' : !is_lower_hex(s[i]))
      return ::testing::AssertionFailure() << '"' << s << "\" has a bad character at " << i;
  }
  // Index 14 is the first digit after the second hyphen, the high nibble of byte 6.
  if (s[14] != '4') return ::testing::AssertionFailure() << '"' << s << "\" is not version 4";
  // Index 19 opens the fourth group. Top bits 10 leave the nibbles 1000 to 1011, which are the
  // digits 8, 9, a and b.
  if (std::string_view("89ab").find(s[19]) == std::string_view::npos)
    return ::testing::AssertionFailure() << '"' << s << "\" has the wrong variant";
  return ::testing::AssertionSuccess();
}

// An empty string passes, so callers assert the length before they rely on the result.
bool all_of_alphabet(const std::string& s, std::string_view alphabet) {
  return std::all_of(s.begin(), s.end(),
                     [&](char c) { return alphabet.find(c) != std::string_view::npos; });
}

// These two sets serve as membership tests, so their order has no effect here. The order the
// generators use is pinned by the expected strings in MapBytesToAlphabets.
constexpr std::string_view kLowerAlnum = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kAlnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The cast drops the fraction of a second. A bound taken before a call can therefore equal the
// value produced in the same second, which is why the range checks use GE and LE instead of strict
// comparisons.
std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}
std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The empty check matters because std::all_of is true for an empty range and std::stoll throws on
// an empty string. A leading minus sign is refused as well.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---- substitution --------------------------------------------------------------

struct SubstCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold just
  // letters, digits and underscores.
  const char* name;
  std::string text;
  Vars vars;
  std::string expected;
};

// Needs no state of its own; the parameter carries the whole case, and each row runs as a separate
// test.
class SubstituteTest : public ::testing::TestWithParam<SubstCase> {};

TEST_P(SubstituteTest, Resolves) {
  const auto& c = GetParam();
  EXPECT_EQ(substitute_variables(c.text, c.vars), c.expected);
}

// A placeholder runs from the first "{{" to the next "}}", and its trimmed name is looked up among
// the enabled variables, where the last match wins. In "{{{a}}" the name is therefore "{a", giving
// "2", while "{{a}}}" closes at the first pair and leaves a brace, giving "1}". An unknown name
// stays exactly as typed, inner spaces included. Inserted values are not scanned again, so a value
// of "{{b}}" comes out as "{{b}}" even when b is defined.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubstituteTest,
    ::testing::Values(
        SubstCase{"plain_name", "{{baseUrl}}/users", {var("baseUrl", "http://h")}, "http://h/users"},
        SubstCase{"spaced_name", "{{ baseUrl }}/users", {var("baseUrl", "http://h")}, "http://h/users"},
        SubstCase{"spaced_key", "{{baseUrl}}|{{ baseUrl }}", {var("  baseUrl\t", "B")}, "B|B"},
        SubstCase{"unicode_space_trimmed", "{{\u2003host\u00A0}}", {var("\u3000host\u0085", "H")}, "H"},
        SubstCase{"zero_width_space_is_not_white_space", "{{host}}", {var("\u200Bhost", "H")}, "{{host}}"},
        SubstCase{"later_key_wins", "{{host}}", {var("host", "a"), var("host", "b")}, "b"},
        SubstCase{"later_trimmed_key_wins", "{{host}}", {var("host", "a"), var(" host ", "b")}, "b"},
        SubstCase{"disabled_later_key_ignored", "{{host}}", {var("host", "a"), var("host", "b", false)}, "a"},
        SubstCase{"disabled_only_key_ignored", "{{host}}", {var("host", "a", false)}, "{{host}}"},
        SubstCase{"missing_stays", "x {{missing}} y", {var("other", "1")}, "x {{missing}} y"},
        SubstCase{"missing_keeps_its_spaces", "{{ missing }}", {}, "{{ missing }}"},
        SubstCase{"empty_placeholder_stays", "{{}}", {var("a", "1")}, "{{}}"},
        SubstCase{"blank_key_never_matches", "{{}}{{  }}", {var("  ", "X"), var("", "Y")}, "{{}}{{  }}"},
        SubstCase{"unclosed_stays", "a {{b", {var("b", "1")}, "a {{b"},
        SubstCase{"unclosed_after_a_placeholder", "x {{a}} {{b", {var("a", "1"), var("b", "2")}, "x 1 {{b"},
        SubstCase{"no_nesting_missing", "{{a {{b}}", {var("a", "1"), var("b", "2")}, "{{a {{b}}"},
        SubstCase{"no_nesting_name_holds_braces", "{{a {{b}}", {var("a {{b", "N")}, "N"},
        SubstCase{"value_not_rescanned", "{{a}}", {var("a", "{{b}}"), var("b", "2")}, "{{b}}"},
        SubstCase{"dynamic_value_text_not_rescanned", "{{a}}", {var("a", "{{$uuid}}")}, "{{$uuid}}"},
        SubstCase{"empty_value_removes_placeholder", "[{{e}}]", {var("e", "")}, "[]"},
        SubstCase{"value_used_as_written", "[{{v}}]", {var("v", "  spaced  ")}, "[  spaced  ]"},
        SubstCase{"secret_flag_irrelevant", "{{token}}", {secret("token", "s3cr3t")}, "s3cr3t"},
        SubstCase{"dollar_name_not_dynamic_is_looked_up", "{{$token}}", {var("$token", "T")}, "T"},
        SubstCase{"upper_case_uuid_is_not_dynamic", "{{$UUID}}", {var("$UUID", "U")}, "U"},
        SubstCase{"upper_case_uuid_missing_stays", "{{$UUID}}", {}, "{{$UUID}}"},
        SubstCase{"adjacent_placeholders", "{{a}}{{a}}", {var("a", "1")}, "11"},
        SubstCase{"triple_close_brace", "{{a}}}", {var("a", "1")}, "1}"},
        SubstCase{"triple_open_brace", "{{{a}}", {var("a", "1"), var("{a", "2")}, "2"},
        SubstCase{"close_before_open", "}}{{a}}", {var("a", "1")}, "}}1"},
        SubstCase{"single_braces_untouched", "{a} {b}", {var("a", "1")}, "{a} {b}"},
        SubstCase{"multibyte_neighbours", "\u00e9{{a}}\u00fc", {var("a", "\u2603")}, "\u00e9\u2603\u00fc"},
        SubstCase{"no_placeholder_copied", "plain text", {var("plain", "x")}, "plain text"},
        SubstCase{"empty_text", "", {var("a", "1")}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- dynamic values --------------------------------------------------------------

TEST(UuidTest, TextFormOfFixedBytes) {
  UuidBytes b{};
  // Byte i becomes 0x00, 0x11, up to 0xff at i = 15, so a byte out of place or a hyphen in the
  // wrong slot shows up in the text.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 0x11);
  EXPECT_EQ(uuid_text(b), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(UuidTest, RandomBytesCarryVersionAndVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const UuidBytes b = random_uuid_bytes();
    // The high nibble must be 0100 while the low one is free, so byte 6 lies in 0x40 to 0x4F. The
    // email and string tests further down depend on this range.
    ASSERT_EQ(b[6] & 0xF0, 0x40);
    // The top two bits must be 10, which puts byte 8 in 0x80 to 0xBF.
    ASSERT_EQ(b[8] & 0xC0, 0x80);
    const std::string text = new_uuid_v4();
    ASSERT_TRUE(is_uuid_v4(text));
    seen.insert(text);
  }
  // The set drops duplicates, so a single repeated UUID would bring the size below 500.
  EXPECT_EQ(seen.size(), 500u);
}

TEST(DynamicVariableTest, UuidAndGuidAreFreshVersion4Uuids) {
  for (const char* name : {"$uuid", "$guid"}) {
    // Adds the name to failure messages, since the two names share the same checks.
    SCOPED_TRACE(name);
    const auto a = dynamic_variable(name);
    // The second call with the same name shows that the value is made anew and not remembered.
    const auto b = dynamic_variable(name);
    // Both optionals must hold a value before they are dereferenced below.
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(is_uuid_v4(*a));
    EXPECT_TRUE(is_uuid_v4(*b));
    EXPECT_NE(*a, *b);
  }
}

TEST(DynamicVariableTest, EachPlaceholderGetsItsOwnValue) {
  const std::string out = substitute_variables("{{$uuid}}-{{$uuid}}", {});
  // Two UUIDs of 36 characters and one hyphen make 73. The check has to stop the test on failure,
  // because substr(37) throws when the text is shorter than 37.
  ASSERT_EQ(out.size(), 73u);
  EXPECT_EQ(out[36], '-');
  const std::string first = out.substr(0, 36);
  const std::string second = out.substr(37);
  EXPECT_TRUE(is_uuid_v4(first));
  EXPECT_TRUE(is_uuid_v4(second));
  EXPECT_NE(first, second);
}

TEST(DynamicVariableTest, DynamicNameBeatsVariableOfTheSameKey) {
  // The variable "$uuid" is enabled and would match by name, so UUID-shaped output proves the
  // built-in is tried before the lookup. A dollar name that is not built in, such as "$token" in
  // the table above, does reach the lookup.
  const std::string out = substitute_variables("{{$uuid}}", {var("$uuid", "fixed")});
  EXPECT_TRUE(is_uuid_v4(out));
}

TEST(DynamicVariableTest, SpacedDynamicNameIsDynamic) {
  // Reading the clock on both sides of the call keeps the test valid when the second changes in
  // between.
  const std::int64_t before = now_seconds();
  const std::string out = substitute_variables("{{ $timestamp }}", {});
  const std::int64_t after = now_seconds();
  // Has to stop the test on failure, because std::stoll would throw on text that holds no number.
  ASSERT_TRUE(all_digits(out)) << out;
  EXPECT_GE(std::stoll(out), before);
  EXPECT_LE(std::stoll(out), after);
}

TEST(DynamicVariableTest, NonDynamicNames) {
  // Names must match exactly, in case and spacing. " $uuid" is refused here although "{{ $uuid }}"
  // works, so substitution trims the name before asking. The empty result is what lets it go on to
  // the variables.
  for (const char* name : {"", "uuid", "$UUID", "$Uuid", "$nope", "$", " $uuid", "$uuid ", "$random"}) {
    EXPECT_FALSE(dynamic_variable(name).has_value()) << '"' << name << '"';
  }
}

TEST(DynamicVariableTest, TimestampsFollowTheWallClock) {
  // The clock reads are nested around both calls: seconds, milliseconds, the two values,
  // milliseconds, seconds. Moving a read between the calls would make one of the bounds wrong.
  const std::int64_t s0 = now_seconds();
  const std::int64_t ms0 = now_millis();
  const auto secs = dynamic_variable("$timestamp");
  const auto millis = dynamic_variable("$timestampMs");
  const std::int64_t ms1 = now_millis();
  const std::int64_t s1 = now_seconds();
  ASSERT_TRUE(secs && millis);
  ASSERT_TRUE(all_digits(*secs)) << *secs;
  ASSERT_TRUE(all_digits(*millis)) << *millis;
  EXPECT_GE(std::stoll(*secs), s0);
  EXPECT_LE(std::stoll(*secs), s1);
  EXPECT_GE(std::stoll(*millis), ms0);
  EXPECT_LE(std::stoll(*millis), ms1);
}

TEST(DynamicVariableTest, IsoTimestampShapeAndValue) {
  const std::int64_t before = now_seconds();
  const auto iso = dynamic_variable("$isoTimestamp");
  const std::int64_t after = now_seconds();
  ASSERT_TRUE(iso);
  // Ten characters of date, the T, eight of time and the Z make 20. The loop below and the text
  // comparison at the end both rely on this width.
  ASSERT_EQ(iso->size(), 20u) << *iso;
  for (std::size_t i = 0; i < iso->size(); ++i) {
    const char c = (*iso)[i];
    switch (i) {
      case 4: case 7: EXPECT_EQ(c, '-') << *iso; break;
      case 10: EXPECT_EQ(c, 'T') << *iso; break;
      case 13: case 16: EXPECT_EQ(c, ':') << *iso; break;
      case 19: EXPECT_EQ(c, 'Z') << *iso; break;
      default: EXPECT_TRUE(c >= '0' && c <= '9') << *iso;
    }
  }
  // One fixed-width format, so text order is time order.
  EXPECT_GE(*iso, format_iso_timestamp(before));
  EXPECT_LE(*iso, format_iso_timestamp(after));
}

TEST(FormatIsoTimestampTest, CivilDates) {
  // Times before 1970 give the epoch itself instead of an earlier date. The pair 4107542399 and
  // 4107542400 is one second apart and steps from 28 February to 1 March 2100. The last row is the
  // final second with a four-digit year, up to which the text keeps its fixed width.
  const struct {
    std::int64_t seconds;
    const char* expected;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1970-01-01T00:00:00Z"},
      {-86400 * 400LL, "1970-01-01T00:00:00Z"},
      {86399, "1970-01-01T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},   // divisible by 400: leap
      {951868799, "2000-02-29T23:59:59Z"},
      {1700000000, "2023-11-14T22:13:20Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {4107542399, "2100-02-28T23:59:59Z"},  // divisible by 100 only: not leap
      {4107542400, "2100-03-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_iso_timestamp(c.seconds), c.expected) << c.seconds;
  }
}

TEST(DynamicVariableTest, RandomIntStaysInRangeAndSpreads) {
  // Each starts at the opposite extreme, so the first draw replaces both.
  std::int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (int i = 0; i < 5000; ++i) {
    const auto v = dynamic_variable("$randomInt");
    ASSERT_TRUE(v && all_digits(*v));
    // Catches zero padding, which the numeric range check would miss: "01000" parses to 1000.
    ASSERT_NE((*v)[0], '0') << *v;
    const std::int64_t n = std::stoll(*v);
    ASSERT_GE(n, 1000) << *v;
    ASSERT_LE(n, 999999) << *v;
    lo = std::min(lo, n);
    hi = std::max(hi, n);
  }
  // 5000 uniform draws over 1000..999999 all landing in one tenth of the range
  // is beyond any realistic chance.
  EXPECT_LT(lo, 100000);
  EXPECT_GT(hi, 900000);
}

TEST(DynamicVariableTest, RandomHexIsSixteenDigitsWithVersionNibble) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const auto v = dynamic_variable("$randomHex");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 16u) << *v;
    ASSERT_TRUE(std::all_of(v->begin(), v->end(), is_lower_hex)) << *v;
    // Two digits per byte place the high nibble of byte 6 at index 12, where a version 4 UUID has
    // its 4.
    ASSERT_EQ((*v)[12], '4') << *v;
    seen.insert(*v);
  }
  // The limit leaves room for up to nine repeats in 500 draws, yet a generator stuck on a few
  // values still fails.
  EXPECT_GT(seen.size(), 490u);
}

TEST(DynamicVariableTest, RandomEmailShape) {
  std::set<char> char6;
  for (int i = 0; i < 500; ++i) {
    const auto v = dynamic_variable("$randomEmail");
    ASSERT_TRUE(v);
    const std::string domain = "@" + std::string(kRandomEmailDomain);
    // "user_" takes five characters and the random part eight, so the domain starts at index 13.
    // The length is asserted first because the substr calls below depend on it.
    ASSERT_EQ(v->size(), 5 + 8 + domain.size()) << *v;
    ASSERT_EQ(v->substr(0, 5), "user_") << *v;
    ASSERT_EQ(v->substr(13), domain) << *v;
    const std::string local = v->substr(5, 8);
    ASSERT_TRUE(all_of_alphabet(local, kLowerAlnum)) << *v;
    // Worked through the lower-case alphabet: 0x40 is 64, 64 mod 36 is 28, and index 28 is "2";
    // 0x4F is 79, which gives index 7, "h".
    char6.insert(local[6]);
  }
  // Character 6 comes from UUID byte 6 (0x40..0x4F), so only 64..79 mod 36:
  // "2".."9" and "a".."h".
  for (char c : char6) EXPECT_NE(std::string_view("23456789abcdefgh").find(c), std::string_view::npos) << c;
}

TEST(DynamicVariableTest, RandomStringShape) {
  // The flags gather over the 500 strings, since a single string of 12 may well lack a digit or
  // one of the cases.
  bool upper = false, lower = false, digit = false;
  for (int i = 0; i < 500; ++i) {
    const auto v = dynamic_variable("$randomString");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 12u) << *v;
    ASSERT_TRUE(all_of_alphabet(*v, kAlnum)) << *v;
    // Character 6 comes from UUID byte 6 (0x40..0x4F): 64..79 mod 62 is "c".."r".
    ASSERT_TRUE((*v)[6] >= 'c' && (*v)[6] <= 'r') << *v;
    for (char c : *v) {
      upper |= c >= 'A' && c <= 'Z';
      lower |= c >= 'a' && c <= 'z';
      digit |= c >= '0' && c <= '9';
    }
  }
  EXPECT_TRUE(upper && lower && digit);
}

TEST(RandomTextHelpersTest, MapBytesToAlphabets) {
  // Each byte picks one character, modulo 62. The values sit on the edges of the three runs, then
  // wrap: 62 gives index 0, "a", and 255 gives 255 - 248 = 7, "h".
  const std::vector<std::uint8_t> bytes = {0, 25, 26, 51, 52, 61, 62, 255};
  EXPECT_EQ(random_alphanumeric(bytes), "azAZ09ah");
  // The same with modulo 36: byte 36 wraps to "a", and 255 gives 255 - 252 = 3, "d".
  const std::vector<std::uint8_t> lower = {0, 25, 26, 35, 36, 255};
  EXPECT_EQ(random_lower_alphanumeric(lower), "az09ad");
  // Bytes below 0x10 keep their leading zero, so 0x0f becomes "0f" and the text is twice as long
  // as the input.
  const std::vector<std::uint8_t> hex = {0x00, 0x0f, 0xa0, 0xff, 0x4c};
  EXPECT_EQ(hex_encode_lower(hex), "000fa0ff4c");
  EXPECT_EQ(hex_encode_lower({}), "");
}

// ---- variable map ------------------------------------------------------------------

TEST(CollectEnabledVariablesTest, TrimsKeysKeepsValuesSkipsDisabledAndBlank) {
  // Six entries leave two keys. " a " is stored as "a" and later replaced by "5", the first b
  // stays, and the tab key is blank once trimmed. The entry for c is disabled.
  const Vars vars = {var(" a ", " 1 "), var("b", "2"), var("b", "3", false), var("\t", "x"),
                     var("c", "4", false), var("a", "5", true, true)};
  const VariableMap map = collect_enabled_variables(vars);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("a"), "5");
  // The later b is disabled, so it neither replaces nor removes the earlier value.
  EXPECT_EQ(map.at("b"), "2");
  EXPECT_FALSE(map.contains("c"));
  EXPECT_FALSE(map.contains(""));
}

// ---- dynamic placeholder detection -------------------------------------------------

TEST(HasDynamicPlaceholderTest, Table) {
  // What counts is a closed placeholder whose trimmed name begins with a dollar sign, not whether
  // that name is known. "{{$}}" is therefore true although dynamic_variable has no value for "$".
  // An unclosed "{{$b" does not count, even after a complete placeholder.
  const struct {
    const char* text;
    bool expected;
  } cases[] = {
      {"{{$custom}}", true},
      {"{{$uuid}}", true},
      {"{{ $uuid }}", true},
      {"{{\u00A0$uuid\u3000}}", true},
      {"{{$}}", true},
      {"a {{name}} b {{$x}}", true},
      {"{{ name }}", false},
      {"{{$uuid", false},
      {"}}{{", false},
      {"{{}}", false},
      {"{{   }}", false},
      {"{{a {{$b}}", false},  // one placeholder named "a {{$b"
      {"{{a}} {{$b", false},
      {"$uuid", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_dynamic_placeholder(c.text), c.expected) << '"' << c.text << '"';
  }
}

// ---- request-level detection ---------------------------------------------------------

HttpRequestSpec plain_request() {
  // Holds ordinary placeholders but no dynamic one, so a true result in the table below can come
  // only from the edit.
  HttpRequestSpec r;
  r.id = "r1";
  r.name = "plain";
  r.method = "GET";
  r.url = "{{baseUrl}}/items";
  r.params = {{"page", "{{page}}", true}};
  r.headers = {{"Accept", "application/json", true}};
  return r;
}

// A plain pointer converts to the string members by itself, but two char pointers cannot be added,
// hence the std::string around the URL prefix in the table.
constexpr const char* kDyn = "{{$uuid}}";

// The texts ignored here (method, id, name, assertions, extractors and the API key location) are
// the ones resolve_request copies unchanged. Disabled items differ: they do not count for
// detection, yet resolve_request still fills them in.
TEST(RequestUsesDynamicValuesTest, Table) {
  using Edit = std::function<void(HttpRequestSpec&)>;
  const struct {
    const char* what;
    // std::function gives lambdas of different types one common type, so they can share an array.
    Edit edit;
    bool expected;
  } cases[] = {
      {"nothing dynamic", [](HttpRequestSpec&) {}, false},
      {"url", [](HttpRequestSpec& r) { r.url = std::string("http://h/") + kDyn; }, true},
      {"enabled param key", [](HttpRequestSpec& r) { r.params.push_back({kDyn, "v", true}); }, true},
      {"enabled param value", [](HttpRequestSpec& r) { r.params.push_back({"k", kDyn, true}); }, true},
      {"disabled param", [](HttpRequestSpec& r) { r.params.push_back({kDyn, kDyn, false}); }, false},
      {"enabled header key", [](HttpRequestSpec& r) { r.headers.push_back({kDyn, "v", true}); }, true},
      {"enabled header value", [](HttpRequestSpec& r) { r.headers.push_back({"X-Id", kDyn, true}); }, true},
      {"disabled header", [](HttpRequestSpec& r) { r.headers.push_back({kDyn, kDyn, false}); }, false},
      {"bearer token", [](HttpRequestSpec& r) { r.auth = {AuthBearer{kDyn}}; }, true},
      {"bearer plain", [](HttpRequestSpec& r) { r.auth = {AuthBearer{"{{token}}"}}; }, false},
      {"basic username", [](HttpRequestSpec& r) { r.auth = {AuthBasic{kDyn, "p"}}; }, true},
      {"basic password", [](HttpRequestSpec& r) { r.auth = {AuthBasic{"u", kDyn}}; }, true},
      {"api key name", [](HttpRequestSpec& r) { r.auth = {AuthApiKey{kDyn, "v", "header"}}; }, true},
      {"api key value", [](HttpRequestSpec& r) { r.auth = {AuthApiKey{"k", kDyn, "query"}}; }, true},
      {"api key location", [](HttpRequestSpec& r) { r.auth = {AuthApiKey{"k", "v", kDyn}}; }, false},
      {"json content", [](HttpRequestSpec& r) { r.body = {BodyJson{kDyn}}; }, true},
      {"raw content", [](HttpRequestSpec& r) { r.body = {BodyRaw{kDyn, "text/plain"}}; }, true},
      {"raw content type", [](HttpRequestSpec& r) { r.body = {BodyRaw{"x", kDyn}}; }, true},
      {"enabled form key", [](HttpRequestSpec& r) { r.body = {BodyForm{{{kDyn, "v", true}}}}; }, true},
      {"enabled form value", [](HttpRequestSpec& r) { r.body = {BodyForm{{{"k", kDyn, true}}}}; }, true},
      {"disabled form field", [](HttpRequestSpec& r) { r.body = {BodyForm{{{kDyn, kDyn, false}}}}; }, false},
      {"graphql query", [](HttpRequestSpec& r) { r.body = {BodyGraphql{kDyn, ""}}; }, true},
      {"graphql variables", [](HttpRequestSpec& r) { r.body = {BodyGraphql{"{ a }", kDyn}}; }, true},
      {"method", [](HttpRequestSpec& r) { r.method = kDyn; }, false},
      {"id and name", [](HttpRequestSpec& r) { r.id = kDyn; r.name = kDyn; }, false},
      {"assertion", [](HttpRequestSpec& r) {
         // The rule is enabled, so the false result is due to assertions being left out and not to
         // the flag.
         r.assertions.push_back({"a1", AssertionKind::BodyContains, kDyn, kDyn, true});
       }, false},
      {"extractor", [](HttpRequestSpec& r) {
         r.extractors.push_back({"e1", true, kDyn, ExtractorSource::Regex, kDyn, kDyn, false});
       }, false},
  };
  for (const auto& c : cases) {
    // Built anew for each case; otherwise the URL edit would stay in place and make the later
    // cases true.
    HttpRequestSpec r = plain_request();
    c.edit(r);
    EXPECT_EQ(request_uses_dynamic_values(r), c.expected) << c.what;
  }
}

// ---- request resolution ----------------------------------------------------------------

const Vars kResolveVars = {var("v", "X"), var("w", "Y")};

TEST(ResolveRequestTest, ResolvesSentTextsAndCopiesTheRest) {
  // The texts use v and w throughout, so a resolved field shows X or Y while a copied one still
  // shows its braces.
  HttpRequestSpec r;
  r.id = "{{v}}";
  r.name = "{{v}}";
  r.method = "{{v}}";
  r.url = "http://{{v}}/{{missing}}";
  r.params = {{"{{v}}", "{{w}}", true}, {"off{{v}}", "off{{w}}", false}};
  // Spaces inside the braces belong to the placeholder and vanish, while those outside are kept: "
  // {{ w }} " becomes " Y ".
  r.headers = {{"H-{{v}}", " {{ w }} ", false}, {"A", "{{v}}", true}};
  r.assertions = {{"a1", AssertionKind::HeaderExists, "{{v}}", "{{w}}", true}};
  r.extractors = {{"e1", false, "{{v}}", ExtractorSource::Header, "{{v}}", "{{w}}", true}};
  r.timeoutMs = 1234;
  r.followRedirects = false;

  const HttpRequestSpec out = resolve_request(r, kResolveVars);
  EXPECT_EQ(out.id, "{{v}}");
  EXPECT_EQ(out.name, "{{v}}");
  EXPECT_EQ(out.method, "{{v}}");  // a placeholder method is later rejected by the builder
  // The unknown name stays in the URL and resolve_request reports no error, so the caller gets a
  // request that still contains braces.
  EXPECT_EQ(out.url, "http://X/{{missing}}");
  EXPECT_EQ(out.params, (std::vector<KeyValueItem>{{"X", "Y", true}, {"offX", "offY", false}}));
  EXPECT_EQ(out.headers, (std::vector<KeyValueItem>{{"H-X", " Y ", false}, {"A", "X", true}}));
  EXPECT_EQ(out.assertions, r.assertions);
  EXPECT_EQ(out.extractors, r.extractors);
  EXPECT_EQ(out.timeoutMs, 1234u);
  EXPECT_FALSE(out.followRedirects);
}

TEST(ResolveRequestTest, EveryAuthVariant) {
  // In the API key row the first two fields become X and Y, while the third, the location, keeps
  // its "{{v}}".
  const struct {
    const char* what;
    AuthConfig in;
    AuthConfig expected;
  } cases[] = {
      {"none", {AuthNone{}}, {AuthNone{}}},
      {"bearer", {AuthBearer{"t-{{v}}"}}, {AuthBearer{"t-X"}}},
      {"basic", {AuthBasic{"{{v}}", "{{w}}"}}, {AuthBasic{"X", "Y"}}},
      {"api key", {AuthApiKey{"{{v}}", "{{w}}", "{{v}}"}}, {AuthApiKey{"X", "Y", "{{v}}"}}},
  };
  for (const auto& c : cases) {
    HttpRequestSpec r;
    r.auth = c.in;
    EXPECT_EQ(resolve_request(r, kResolveVars).auth, c.expected) << c.what;
  }
}

TEST(ResolveRequestTest, EveryBodyVariant) {
  // Bodies are handled as plain text, whatever their format. In "query { {{v}} }" the lone brace
  // is followed by a space, so it does not join the pair after it and the result is "query { X }".
  // The raw content type is resolved too, as is the disabled form field.
  const struct {
    const char* what;
    BodyConfig in;
    BodyConfig expected;
  } cases[] = {
      {"none", {BodyNone{}}, {BodyNone{}}},
      {"json", {BodyJson{"{\"id\":\"{{v}}\"}"}}, {BodyJson{"{\"id\":\"X\"}"}}},
      {"raw", {BodyRaw{"{{v}}", "text/{{w}}"}}, {BodyRaw{"X", "text/Y"}}},
      {"form",
       {BodyForm{{{"{{v}}", "{{w}}", true}, {" {{w}} ", "{{v}}", false}}}},
       {BodyForm{{{"X", "Y", true}, {" Y ", "X", false}}}}},
      {"graphql", {BodyGraphql{"query { {{v}} }", "{\"a\":\"{{w}}\"}"}},
       {BodyGraphql{"query { X }", "{\"a\":\"Y\"}"}}},
  };
  for (const auto& c : cases) {
    HttpRequestSpec r;
    r.body = c.in;
    EXPECT_EQ(resolve_request(r, kResolveVars).body, c.expected) << c.what;
  }
}

TEST(ResolveRequestTest, DynamicValuesAreComputedPerText) {
  HttpRequestSpec r;
  r.url = "http://h/{{$uuid}}";
  r.headers = {{"X-Id", "{{$uuid}}", true}};
  const HttpRequestSpec out = resolve_request(r, {});
  const std::string from_url = out.url.substr(9);
  EXPECT_TRUE(is_uuid_v4(from_url));
  EXPECT_TRUE(is_uuid_v4(out.headers[0].value));
  // The URL and the header are filled separately; one dynamic name does not mean one value per
  // request.
  EXPECT_NE(from_url, out.headers[0].value);
}

// ---- masking ---------------------------------------------------------------------------

TEST(MaskSecretValuesTest, Table) {
  const std::string m(kSecretMask);
  // Secrets are applied in list order, each to the result of the one before. With "abc" first,
  // "abcdef" becomes the mask plus "def" and the longer secret no longer matches; with the longer
  // one first a single mask remains. Matches are taken from the left without overlap, so "aa" in
  // "aaa" leaves one "a". An empty secret has to be skipped, as it would match at every position.
  const struct {
    const char* what;
    std::string text;
    Vars vars;
    std::string expected;
  } cases[] = {
      {"earlier secret hides part of a later one", "abcdef", {secret("A", "abc"), secret("B", "abcdef")}, m + "def"},
      {"longer secret first", "abcdef", {secret("B", "abcdef"), secret("A", "abc")}, m},
      {"every occurrence", "abc-abc/abc", {secret("A", "abc")}, m + "-" + m + "/" + m},
      {"left to right without overlap", "aaa", {secret("A", "aa")}, m + "a"},
      {"empty secret masks nothing", "abc", {secret("A", "")}, "abc"},
      {"disabled secret masks nothing", "abc", {secret("A", "abc", false)}, "abc"},
      {"non-secret masks nothing", "abc", {var("A", "abc")}, "abc"},
      {"value not trimmed", "a x b|x", {secret("A", " x ")}, "a" + m + "b|x"},
      {"key plays no part", "  ", {secret("  ", "tok")}, "  "},
      {"no match", "hello", {secret("A", "zzz")}, "hello"},
      {"empty text", "", {secret("A", "abc")}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_secret_values(c.text, c.vars), c.expected) << c.what;
  }
}

TEST(MaskSecretValuesTest, MaskIsEightBullets) {
  // size() counts bytes: the bullet takes three in UTF-8, and 8 x 3 = 24.
  EXPECT_EQ(kSecretMask.size(), 24u);
  EXPECT_EQ(std::string(kSecretMask), "••••••••");
}

}  // namespace
}  // namespace harbinet

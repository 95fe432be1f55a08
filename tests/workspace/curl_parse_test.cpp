/*
 * Checks how pasted cURL text becomes a request record, layer by layer: first the cutting into
 * shell words, then into several commands, then the default scheme for a URL, and last the whole
 * of parse_curl. The larger sets are tables whose rows feed one parameterised test body, so a new
 * case is usually a new row and no new code. Failing input and single facts are checked in plain
 * tests beside the tables. Results are tested for success before their value is read, and for
 * failure before their error is read. The tests share only small builder functions and no changing
 * state, so their order does not matter.
 */
#include "src/workspace/curl.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/wire.h"

namespace harbinet {
namespace {

using Words = std::vector<std::string>;

// ---- split_shell_words ---------------------------------------------------------

struct SplitCase {
  // Becomes the last part of the test's name through the lambda at the end of the table.
  // GoogleTest wants such names unique within the suite and made of letters, digits and
  // underscores, so a name with a space or a hyphen stops the run.
  const char* name;
  std::string input;
  // An empty list means that no word was found, while a list holding one empty string means one
  // word that is empty. The input '' gives the second, and a lone backslash gives the first.
  Words words;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SplitCase. It keeps failure output to the row's name; without it the struct would be printed as
// raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitWords : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitWords, CutsLikeAShell) {
  const SplitCase& c = GetParam();
  auto got = split_shell_words(c.input);
  // ASSERT leaves the test body on failure, so the dereference below is reached only when there
  // are words to compare. An EXPECT here would go on and read a value that does not exist.
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, c.words);
}

// Quoting changes how characters are read but does not end a word. 'it'\''s' is three touching
// pieces, a quoted it, an escaped quote and a quoted s, which join into it's. Outside single
// quotes a backslash before LF or CRLF vanishes with the break, so ab, break, cd becomes abcd.
// Some literals are written in two halves, such as "a\xC2\xA0" "b", because a hex escape takes
// every hex digit that follows: joined up, the b would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitWords,
    ::testing::Values(
        SplitCase{"plain", "curl  -s\thttps://a.b ", {"curl", "-s", "https://a.b"}},
        SplitCase{"nothing", " \t\n ", {}},
        SplitCase{"single_quotes_keep_everything", R"('a "b" \c $d')", {R"(a "b" \c $d)"}},
        SplitCase{"double_quote_backslash_quote", R"("a\"b")", {R"(a"b)"}},
        // Inside double quotes any escaped character stands alone, the
        // backslash dropped (a shell would keep it before most letters).
        SplitCase{"double_quote_backslash_letter", R"("a\c\\d")", {R"(ac\d)"}},
        SplitCase{"single_quote_in_double", R"("it's")", {"it's"}},
        SplitCase{"shell_quoted_single_quote", R"('it'\''s')", {"it's"}},
        SplitCase{"touching_pieces_join", R"(a'b'"c"\d)", {"abcd"}},
        SplitCase{"empty_single_pair", "''", {""}},
        SplitCase{"empty_double_pair_among_words", R"(x "" y)", {"x", "", "y"}},
        SplitCase{"escaped_space_outside", R"(a\ b c)", {"a b", "c"}},
        SplitCase{"escaped_quote_outside", R"(\'x\")", {R"('x")"}},
        SplitCase{"escaped_multibyte_character", "\\\xC3\xA9t\xC3\xA9", {"\xC3\xA9t\xC3\xA9"}},
        SplitCase{"trailing_lone_backslash", "a \\", {"a"}},
        SplitCase{"trailing_backslash_after_word", "ab\\", {"ab"}},
        SplitCase{"only_a_backslash", "\\", {}},
        SplitCase{"line_continuation_lf", "curl \\\n  -H 'X: 1' \\\n  https://a.b", {"curl", "-H", "X: 1", "https://a.b"}},
        SplitCase{"line_continuation_crlf", "curl \\\r\n-v", {"curl", "-v"}},
        // A continuation is removed, as a shell removes it: between two
        // letters it joins them.
        SplitCase{"continuation_joins_a_word", "ab\\\ncd", {"abcd"}},
        SplitCase{"continuation_crlf_joins_a_word", "ab\\\r\ncd", {"abcd"}},
        SplitCase{"continuation_kept_inside_single_quotes", "'a\\\nb' c", {"a\\\nb", "c"}},
        SplitCase{"continuation_alone_on_a_line", "curl \\\n\\\n  -v", {"curl", "-v"}},
        SplitCase{"newline_inside_quotes_kept", "'a\nb' \"c\nd\"", {"a\nb", "c\nd"}},
        SplitCase{"no_break_space_separates", "a\xC2\xA0" "b", {"a", "b"}},
        SplitCase{"ideographic_space_separates", "a\xE3\x80\x80" "b", {"a", "b"}},
        SplitCase{"next_line_separates", "a\xC2\x85" "b", {"a", "b"}},
        SplitCase{"unicode_space_inside_quotes_kept", "'a\xC2\xA0" "b'", {"a\xC2\xA0" "b"}},
        SplitCase{"escaped_newline_in_double_quotes", "\"a\\\nb\"", {"ab"}},
        SplitCase{"escaped_crlf_in_double_quotes", "\"a\\\r\nb\"", {"ab"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An open quote fails the whole call, also when earlier words were complete, as in a 'b' "c. In
// "abc\" the last quote is escaped and so does not close the string. This differs from a trailing
// backslash, which the table above accepts.
TEST(SplitWords, AnOpenQuoteAtTheEndFails) {
  for (const std::string input : {"'abc", "\"abc", R"("abc\")", R"(a 'b' "c)", "'"}) {
    auto got = split_shell_words(input);
    ASSERT_FALSE(got) << input;
    // The message is part of the expectation, so a change of its wording has to be made here, in
    // the test for several commands and in the failure list of parse_curl as well.
    EXPECT_EQ(got.error(), AppError::invalid_input("unclosed quote in cURL command")) << input;
  }
}

// ---- split_shell_commands --------------------------------------------------------

struct CommandsCase {
  const char* name;
  std::string input;
  // The outer list has one entry for each command, the inner ones hold that command's words. A
  // command without words gets no entry at all, so ";; a ;\n; b" gives two entries and not five.
  std::vector<Words> commands;
};
void PrintTo(const CommandsCase& c, std::ostream* os) { *os << c.name; }

class SplitCommands : public ::testing::TestWithParam<CommandsCase> {};

TEST_P(SplitCommands, CutsLikeAShell) {
  const CommandsCase& c = GetParam();
  auto got = split_shell_commands(c.input);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, c.commands);
}

// A hash starts a comment only where a word would start. In ''#f the empty quotes have already
// opened a word, so the hash is a letter and the word is #f. A backslash at the end of a comment
// does not continue the line: "a # b \\\nc" gives a and c as two commands. Of the ampersand forms,
// && and |& separate while a single & stays a letter, which lets an unquoted URL such as x?a=1&b=2
// through in one piece.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitCommands,
    ::testing::Values(
        CommandsCase{"one", "curl -s a.b", {{"curl", "-s", "a.b"}}},
        CommandsCase{"nothing", " \n\n\t", {}},
        CommandsCase{"comment_lines_and_blank_lines", "# one\n\n  # two 'x\ncurl a.b # three \"\n#", {{"curl", "a.b"}}},
        CommandsCase{"comment_ends_at_the_line_break", "a # b \\\nc", {{"a"}, {"c"}}},
        CommandsCase{"hash_inside_or_quoted_or_escaped", "a#b '#c' \"#d\" \\#e ''#f", {{"a#b", "#c", "#d", "#e", "#f"}}},
        CommandsCase{"hash_after_a_separator", "a;#b\nc", {{"a"}, {"c"}}},
        CommandsCase{"every_separator", "a\nb;c|d||e&&f|&g", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}, {"g"}}},
        CommandsCase{"crlf_lines", "a 1\r\nb 2\r\n", {{"a", "1"}, {"b", "2"}}},
        CommandsCase{"continuation_is_no_separator", "a \\\n b\\\r\n c", {{"a", "b", "c"}}},
        CommandsCase{"quoted_separators_stay", "a ';|&&\n' \";|\n\" \\; \\|", {{"a", ";|&&\n", ";|\n", ";", "|"}}},
        CommandsCase{"lone_ampersand_is_a_letter", "a b&c &", {{"a", "b&c", "&"}}},
        CommandsCase{"empty_commands_left_out", ";; a ;\n; b", {{"a"}, {"b"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first command here is complete, yet no part of the result is handed out, because all
// commands are cut before anything is returned. first_curl_command in the next test differs: a
// fault behind the command it picks does not count.
TEST(SplitCommands, AnOpenQuoteInAnyCommandFails) {
  auto got = split_shell_commands("curl a.b\necho 'it");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError::invalid_input("unclosed quote in cURL command"));
}

// The pick goes by the first word of each command, compared without regard to case, and the word
// is returned as it was typed. Here echo x is passed over, CURL matches after the pipe, and the
// semicolon in 'c;d' ends nothing because it is quoted.
TEST(SplitCommands, TheFirstCurlCommandIsReadAlone) {
  // The walk stops after it: the open quote of a later line is never seen.
  auto got = first_curl_command("echo x | CURL a.b 'c;d'\ncurl e.f\n\"open");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, (Words{"CURL", "a.b", "c;d"}));
  // With no command that starts with curl, the first command is taken instead, so a line that
  // begins with its options still works. The comment line does not count as a command, and x y on
  // the last line is left out.
  auto plain = first_curl_command("# a comment\n-X PUT a.b\nx y");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (Words{"-X", "PUT", "a.b"}));
  // The quote opened in the echo command runs over the line break and swallows curl a.b, so the
  // end of the text comes before any curl command is found. A fault in front of the wanted command
  // therefore does count.
  auto fault = first_curl_command("echo 'x\ncurl a.b");
  ASSERT_FALSE(fault);
  // split_shell_words also ends at the first command: the line break separates, and c d is dropped
  // without an error.
  EXPECT_EQ(split_shell_words("a b\nc d").value(), (Words{"a", "b"}));
}

TEST(DefaultScheme, GivesTheSchemeATypedUrlLacks) {
  const std::pair<std::string, std::string> cases[] = {
      {"httpbin.org/get", "https://httpbin.org/get"},
      {"//httpbin.org/post?x=1", "https://httpbin.org/post?x=1"},
      {"  localhost:8080/x ", "https://localhost:8080/x"},
      {"user:pw@a.example", "https://user:pw@a.example"},
      {"http://a.example", "http://a.example"},
      {"HTTPS://A.example", "HTTPS://A.example"},
      {"ws://a.example/s", "ws://a.example/s"},
      {"{{baseUrl}}/x", "{{baseUrl}}/x"},
      {"a.example/?next=http://b.example", "https://a.example/?next=http://b.example"},
      {"1http://a.example", "https://1http://a.example"},
      {" ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(with_default_scheme(in), out) << in;
}

// ---- parse_curl -----------------------------------------------------------------

AuthConfig none_auth() { return AuthConfig{AuthNone{}}; }
// The builders wrap each alternative in its config type, so that rows stay short and can be
// compared with ==.
AuthConfig bearer(std::string t) { return AuthConfig{AuthBearer{std::move(t)}}; }
AuthConfig basic(std::string u, std::string p) { return AuthConfig{AuthBasic{std::move(u), std::move(p)}}; }
BodyConfig no_body() { return BodyConfig{BodyNone{}}; }
// The text is expected exactly as it was given. The spaces before the brace in
// brace_after_spaces_is_json are skipped when the kind of body is chosen, but they stay in the
// content.
BodyConfig json_body(std::string c) { return BodyConfig{BodyJson{std::move(c)}}; }
// text/plain is the type expected when the command names none. Rows that give a Content-Type of
// their own build BodyRaw by hand, as with text/csv.
BodyConfig raw_body(std::string c) { return BodyConfig{BodyRaw{std::move(c), "text/plain"}}; }
// The last value marks the item as enabled. It takes part in the comparison, so an imported header
// or parameter that came back switched off would fail its row.
KeyValueItem kv(std::string k, std::string v) { return KeyValueItem{std::move(k), std::move(v), true}; }

// Rows are filled by position, so the order of the fields is fixed and a new one belongs at the
// end with a default. The first five are given in every row; the others default to what a bare GET
// has. A row that sets only the body still has to write {}, {}, none_auth() before it.
struct ParseCase {
  const char* name;
  std::string command;
  // An explicit -X wins and is upper-cased. Without it -I gives HEAD, data gives POST and anything
  // else GET. With -G the data no longer counts towards POST, so --get with q=1 stays a GET.
  std::string method;
  std::string url;
  std::string request_name;
  // Values are expected decoded: from x=1&y=a+b&z=%41&&w come 1, a b, A and an empty value for w,
  // and the empty piece between the two ampersands is dropped. Data moved by -G goes through the
  // same decoding and lands behind the query already there.
  std::vector<KeyValueItem> params = {};
  // Order and duplicates count, so two X-A headers stay two items. Options such as -A and -b end
  // up here as well: the last -A wins, cookies are joined with a semicolon, and a -b value without
  // an equals sign, like jar.txt, adds nothing. A header given with -H beats the option for the
  // same name, whatever its case.
  std::vector<KeyValueItem> headers = {};
  // The last usable credential wins, whether it came from -u, --oauth2-bearer or an Authorization
  // header with a Bearer token; such a header then leaves the header list. The user text is cut at
  // its first colon, so bob:s:e means user bob with password s:e. A blank token is ignored and
  // leaves an earlier -u in force.
  AuthConfig auth = none_auth();
  // Pieces from -d are joined with an ampersand, pieces from --json are appended bare. So a=1,
  // then {"b":, then 2}, then c gives a=1{"b":2}&c. The body is JSON when its first character
  // after spaces is a brace or a bracket, when the Content-Type given is application/json, or when
  // --json is used and no Content-Type is given.
  BodyConfig body = no_body();
};
// Prints the row's name only, for the same reason as the two printers above.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseCurl : public ::testing::TestWithParam<ParseCase> {};

// The id is left out because it is new on each call; it has a test of its own below.
TEST_P(ParseCurl, ReadsTheRequest) {
  const ParseCase& c = GetParam();
  auto got = parse_curl(c.command);
  ASSERT_TRUE(got) << got.error().message;
  // The fields are checked with EXPECT, so one run reports each field that differs and not just
  // the first.
  EXPECT_EQ(got->method, c.method);
  EXPECT_EQ(got->url, c.url);
  EXPECT_EQ(got->name, c.request_name);
  EXPECT_EQ(got->params, c.params);
  EXPECT_EQ(got->headers, c.headers);
  // The JSON text is added to the message so that a mismatch shows which kind of auth came back
  // and with what values.
  EXPECT_EQ(got->auth, c.auth) << wire::to_json(got->auth);
  EXPECT_EQ(got->body, c.body) << wire::to_json(got->body);
}

// Many rows guard against a word being read in the wrong role. In curl -H -d -d -X URL the first
// -d is the value of -H and is dropped for lack of a colon, then the second -d takes -X as its
// value, so the result is a POST with the body -X. Options that are otherwise ignored must still
// take their value with them, or proxy.example:8080 after -x would be read as the URL. Values
// glued to an option, as in -XPOST, have no effect.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseCurl,
    ::testing::Values(
        ParseCase{"simple_get", "curl https://api.example.com/users", "GET", "https://api.example.com/users",
                  "GET users"},
        ParseCase{"curl_word_in_capitals", "CURL https://a.example/x", "GET", "https://a.example/x", "GET x"},
        ParseCase{"curl_word_optional", "https://a.example/x -X delete", "DELETE", "https://a.example/x",
                  "DELETE x"},
        ParseCase{"multi_line_browser_copy",
                  "curl 'https://a.example/items' \\\n  -H 'Accept: application/json' \\\n"
                  "  -H 'sec-ch-ua: \" Not A;Brand\";v=\"99\"' \\\n  --compressed",
                  "GET", "https://a.example/items", "GET items", {},
                  {kv("Accept", "application/json"), kv("sec-ch-ua", R"(" Not A;Brand";v="99")")}},
        ParseCase{"header_in_single_quotes_keeps_double_quotes", R"(curl https://a.example -H 'X-J: {"a":"b"}')",
                  "GET", "https://a.example", "GET a.example", {}, {kv("X-J", R"({"a":"b"})")}},
        ParseCase{"header_in_double_quotes_with_backslashes", R"(curl https://a.example/ -H "X-Q: a\"b\c")", "GET",
                  "https://a.example/", "GET Imported", {}, {kv("X-Q", R"(a"bc)")}},
        // A header without a name is left out, with a colon as with ";".
        ParseCase{"header_trimmed_duplicates_kept",
                  "curl https://a.example/ -H '  X-A :  1 ' --header 'X-A:2' -H 'nocolon' -H ':v' -H ' : w'", "GET",
                  "https://a.example/", "GET Imported", {}, {kv("X-A", "1"), kv("X-A", "2")}},
        ParseCase{"method_upper_cased", "curl -X post https://a.example/p", "POST", "https://a.example/p", "POST p"},
        ParseCase{"explicit_get_keeps_data", "curl -X GET https://a.example/p -d a=1", "GET", "https://a.example/p",
                  "GET p", {}, {}, none_auth(), raw_body("a=1")},
        ParseCase{"two_data_values_joined", "curl https://a.example/f -d a=1 --data b=2", "POST",
                  "https://a.example/f", "POST f", {}, {}, none_auth(), raw_body("a=1&b=2")},
        ParseCase{"every_data_option_appends",
                  "curl https://a.example/f --data-raw a --data-ascii b --data-binary c --data-urlencode 'd e' -d @f",
                  "POST", "https://a.example/f", "POST f", {}, {}, none_auth(), raw_body("a&b&c&d e&@f")},
        ParseCase{"brace_after_spaces_is_json", "curl https://a.example/j -d '  {\"a\":1}'", "POST",
                  "https://a.example/j", "POST j", {}, {}, none_auth(), json_body("  {\"a\":1}")},
        ParseCase{"bracket_is_json", "curl https://a.example/j -d '[1]'", "POST", "https://a.example/j", "POST j", {},
                  {}, none_auth(), json_body("[1]")},
        ParseCase{"json_content_type_makes_json", "curl https://a.example/j -H 'content-type: Application/JSON' -d a=1",
                  "POST", "https://a.example/j", "POST j", {}, {kv("content-type", "Application/JSON")}, none_auth(),
                  json_body("a=1")},
        // -G moves the data into the query, as curl does; a -X method stays.
        ParseCase{"get_mode_moves_data_into_the_query", "curl -G https://a.example/s -d a=1 -d b=2 -X POST", "POST",
                  "https://a.example/s", "POST s", {kv("a", "1"), kv("b", "2")}},
        ParseCase{"long_get_mode", "curl --get https://a.example/s --data q=1", "GET", "https://a.example/s", "GET s",
                  {kv("q", "1")}},
        ParseCase{"get_mode_after_a_query_and_before_the_fragment",
                  "curl -G 'https://a.example/s?lang=en#top' --data-urlencode 'q=a+b' --json 'j'", "GET",
                  "https://a.example/s#top", "GET s#top", {kv("lang", "en"), kv("q", "a bj")},
                  {kv("Accept", "application/json")}},
        ParseCase{"get_mode_on_a_placeholder_url", "curl -G '{{base}}/s' -d a=1", "GET", "{{base}}/s?a=1",
                  "GET s?a=1"},
        ParseCase{"get_mode_without_data", "curl -G https://a.example/s", "GET", "https://a.example/s", "GET s"},
        ParseCase{"head", "curl -I https://a.example/h", "HEAD", "https://a.example/h", "HEAD h"},
        ParseCase{"long_head_with_get_mode", "curl --head -G https://a.example/h -d x=1", "HEAD",
                  "https://a.example/h", "HEAD h", {kv("x", "1")}},
        ParseCase{"method_wins_over_head", "curl -I -X GET https://a.example/h", "GET", "https://a.example/h", "GET h"},
        ParseCase{"json_option", "curl --json '{\"a\":1}' https://a.example/j", "POST", "https://a.example/j", "POST j",
                  {}, {kv("Accept", "application/json")}, none_auth(), json_body("{\"a\":1}")},
        // --json pieces are appended without "&", and a given Accept wins.
        ParseCase{"json_pieces_joined_and_accept_given",
                  "curl https://a.example/j -H 'Accept: text/x' -d a=1 --json '{\"b\":' --json '2}' -d c",
                  "POST", "https://a.example/j", "POST j", {}, {kv("Accept", "text/x")}, none_auth(),
                  json_body("a=1{\"b\":2}&c")},
        // A Content-Type of the command wins over --json's: the content
        // decides, as it does for -d.
        ParseCase{"json_option_with_a_content_type", "curl https://a.example/j -H 'Content-Type: text/x' --json 'x'",
                  "POST", "https://a.example/j", "POST j", {},
                  {kv("Content-Type", "text/x"), kv("Accept", "application/json")}, none_auth(),
                  BodyConfig{BodyRaw{"x", "text/x"}}},
        ParseCase{"json_option_with_a_content_type_and_json_content",
                  "curl https://a.example/j -H 'Content-Type: text/x' --json '{}'", "POST", "https://a.example/j",
                  "POST j", {}, {kv("Content-Type", "text/x"), kv("Accept", "application/json")}, none_auth(),
                  json_body("{}")},
        ParseCase{"agent_referer_and_cookie_become_headers",
                  "curl -A 'Agent/1.0 (X11.1)' -e 'https://r.example/;auto' -b a=1 --cookie 'b=2; c=3' -b jar.txt "
                  "--user-agent Agent/2 https://a.example/o",
                  "GET", "https://a.example/o", "GET o", {},
                  {kv("User-Agent", "Agent/2"), kv("Referer", "https://r.example/"), kv("Cookie", "a=1;b=2; c=3")}},
        ParseCase{"header_wins_over_agent_option", "curl -A a -H 'user-agent: b' --referer r.example https://a.example/o",
                  "GET", "https://a.example/o", "GET o", {}, {kv("user-agent", "b"), kv("Referer", "r.example")}},
        ParseCase{"oauth2_bearer", "curl --oauth2-bearer t.k https://a.example/me", "GET", "https://a.example/me",
                  "GET me", {}, {}, bearer("t.k")},
        // "Name;" is curl's spelling of a header with an empty value.
        ParseCase{"semicolon_header_is_empty", "curl https://a.example/ -H 'X-Empty;' -H ' X-Sp ; ' -H ';' -H 'X;Y'",
                  "GET", "https://a.example/", "GET Imported", {}, {kv("X-Empty", ""), kv("X-Sp", "")}},
        ParseCase{"raw_body_takes_the_content_type_given",
                  "curl https://a.example/c -H 'Content-Type:  text/csv ' -d 'a,b'", "POST", "https://a.example/c",
                  "POST c", {}, {kv("Content-Type", "text/csv")}, none_auth(),
                  BodyConfig{BodyRaw{"a,b", "text/csv"}}},
        ParseCase{"bearer_header_becomes_auth", "curl https://a.example/me -H 'Authorization: Bearer  abc.def '",
                  "GET", "https://a.example/me", "GET me", {}, {}, bearer("abc.def")},
        ParseCase{"lower_case_bearer_and_key", "curl https://a.example/me -H 'authorization: bearer t1'", "GET",
                  "https://a.example/me", "GET me", {}, {}, bearer("t1")},
        ParseCase{"capital_bearer_stays_a_header", "curl https://a.example/me -H 'Authorization: BEARER t1'", "GET",
                  "https://a.example/me", "GET me", {}, {kv("Authorization", "BEARER t1")}},
        ParseCase{"basic_scheme_stays_a_header", "curl https://a.example/me -H 'Authorization: Basic Og=='", "GET",
                  "https://a.example/me", "GET me", {}, {kv("Authorization", "Basic Og==")}},
        ParseCase{"later_user_replaces_bearer", "curl https://a.example/me -H 'Authorization: Bearer t' -u 'bob:s:e'",
                  "GET", "https://a.example/me", "GET me", {}, {}, basic("bob", "s:e")},
        ParseCase{"later_bearer_replaces_user", "curl https://a.example/me --user bob:x -H 'Authorization: Bearer t'",
                  "GET", "https://a.example/me", "GET me", {}, {}, bearer("t")},
        ParseCase{"user_without_colon", "curl https://a.example/me -u ' alice '", "GET", "https://a.example/me",
                  "GET me", {}, {}, basic(" alice ", "")},
        ParseCase{"scheme_added_to_dotted_host", "curl example.com/path", "GET", "https://example.com/path",
                  "GET path"},
        ParseCase{"placeholder_url_given_with_url_option", "curl --url '{{baseUrl}}/api/health?x=1'", "GET",
                  "{{baseUrl}}/api/health?x=1", "GET health?x=1"},
        ParseCase{"query_moved_into_params", "curl 'https://API.Example.com:443/a/b?x=1&y=a+b&z=%41&&w'", "GET",
                  "https://api.example.com/a/b", "GET b", {kv("x", "1"), kv("y", "a b"), kv("z", "A"), kv("w", "")}},
        ParseCase{"scheme_and_host_normalised", "curl https://Example.COM?q=1", "GET", "https://example.com/",
                  "GET Imported", {kv("q", "1")}},
        ParseCase{"bare_question_mark_dropped", "curl 'https://a.example/p?'", "GET", "https://a.example/p", "GET p"},
        ParseCase{"fragment_stays", "curl 'https://a.example/p?q=1#top'", "GET", "https://a.example/p#top",
                  "GET p#top", {kv("q", "1")}},
        ParseCase{"no_query_text_unchanged", "curl 'https://A.example'", "GET", "https://A.example", "GET A.example"},
        ParseCase{"unparsable_url_kept_with_query", "curl --url 'https://a b.example/p?x=1'", "GET",
                  "https://a b.example/p?x=1", "GET p?x=1"},
        // Placeholders inside a URL that parses keep their spelling: only
        // the query is cut out.
        ParseCase{"placeholder_host_and_path_keep_their_case", "curl 'https://{{apiHost}}/u/{{id}}?a=1&b={{B}}'",
                  "GET", "https://{{apiHost}}/u/{{id}}", "GET {{id}}", {kv("a", "1"), kv("b", "{{B}}")}},
        ParseCase{"placeholder_url_keeps_fragment", "curl 'https://{{h}}.example/P?a=1#Frag'", "GET",
                  "https://{{h}}.example/P#Frag", "GET P#Frag", {kv("a", "1")}},
        ParseCase{"url_option_replaces_positional", "curl https://a.example/one --url https://b.example/two", "GET",
                  "https://b.example/two", "GET two"},
        ParseCase{"first_positional_wins", "curl https://a.example/one https://b.example/two", "GET",
                  "https://a.example/one", "GET one"},
        ParseCase{"localhost_is_a_url", "curl localhost:8080 https://a.example/x", "GET", "https://localhost:8080",
                  "GET localhost:8080"},
        ParseCase{"localhost_with_path_and_query", "curl localhost:8080/path?x=1", "GET", "https://localhost:8080/path",
                  "GET path", {kv("x", "1")}},
        ParseCase{"localhost_alone_any_case", "curl -s LocalHost", "GET", "https://LocalHost", "GET LocalHost"},
        ParseCase{"ipv4_with_port", "curl 127.0.0.1:9099/api/health", "GET", "https://127.0.0.1:9099/api/health",
                  "GET health"},
        ParseCase{"bracketed_ipv6", "curl '[::1]:3000/api?q=1'", "GET", "https://[::1]:3000/api", "GET api",
                  {kv("q", "1")}},
        ParseCase{"any_scheme_starts_a_url", "curl -s ftp://files/x", "GET", "ftp://files/x", "GET x"},
        ParseCase{"bracketed_ipv6_alone", "curl [fe80::1]", "GET", "https://[fe80::1]", "GET [fe80::1]"},
        ParseCase{"placeholder_url_as_a_word", "curl '{{baseUrl}}/api/health'", "GET", "{{baseUrl}}/api/health",
                  "GET health"},
        ParseCase{"lone_placeholder", "curl {{baseUrl}} -X PUT", "PUT", "{{baseUrl}}", "PUT {{baseUrl}}"},
        // The value of an option that takes one is skipped with it, also
        // when it looks like a URL.
        ParseCase{"option_values_never_become_urls",
                  "curl -o out.txt --trace-ascii log2.txt -x proxy.example:8080 -T up.txt -F a=@f.txt -m 1.5 "
                  "--connect-timeout 2.5 --max-time 3.0 --proxy1.0 p.example -w '%{http_code}' -D h.txt "
                  "https://a.example/x",
                  "GET", "https://a.example/x", "GET x"},
        ParseCase{"attached_values_are_ignored", "curl -XPOST --request=PUT -d@x.json https://a.example/x", "GET",
                  "https://a.example/x", "GET x"},
        ParseCase{"value_taken_whatever_it_looks_like", "curl -H -d -d -X https://a.example/x", "POST",
                  "https://a.example/x", "POST x", {}, {}, none_auth(), raw_body("-X")},
        ParseCase{"option_at_the_end_without_value", "curl https://a.example/x -X", "GET", "https://a.example/x",
                  "GET x"},
        ParseCase{"options_are_case_sensitive", "curl https://a.example/x -x POST -h 'A: b' -D z", "GET",
                  "https://a.example/x", "GET x"},
        ParseCase{"unicode_percent_encoded_with_query", "curl 'https://a.example/caf\xC3\xA9?q=\xC3\xA9'", "GET",
                  "https://a.example/caf%C3%A9", "GET caf%C3%A9", {kv("q", "\xC3\xA9")}},
        ParseCase{"unicode_kept", "curl 'https://a.example/caf\xC3\xA9' -H 'X: \xC3\xA9t\xC3\xA9'", "GET",
                  "https://a.example/caf\xC3\xA9", "GET caf\xC3\xA9", {}, {kv("X", "\xC3\xA9t\xC3\xA9")}},
        // ---- pasted scripts: comments and several commands
        ParseCase{"comment_before_the_command_is_no_url",
                  "# https://user:pw@github.com/curlconverter/curlconverter/issues/68\ncurl http://localhost:28139/x",
                  "GET", "http://localhost:28139/x", "GET x"},
        ParseCase{"apostrophe_in_a_comment", "# doesn't matter\ncurl https://a.example/x # it's fine\n", "GET",
                  "https://a.example/x", "GET x"},
        ParseCase{"hash_inside_a_word_is_no_comment", "curl https://a.example/p#top -H 'X: #1' -H X-H:a#b", "GET",
                  "https://a.example/p#top", "GET p#top", {}, {kv("X", "#1"), kv("X-H", "a#b")}},
        ParseCase{"comment_after_a_continued_line",
                  "curl https://a.example/x \\\n  -H 'A: 1' # -H 'B: 2'\n  -H 'C: 3'", "GET", "https://a.example/x",
                  "GET x", {}, {kv("A", "1")}},
        ParseCase{"three_commands_only_the_first_counts",
                  "\n# fetch\ncurl https://a.example/one -d a=1\ncurl https://b.example/two -d b=2\n"
                  "curl https://c.example/three -H 'X-Third: 3'\n",
                  "POST", "https://a.example/one", "POST one", {}, {}, none_auth(), raw_body("a=1")},
        ParseCase{"separators_end_the_command",
                  "curl https://a.example/x -H 'A: 1'; curl -H 'B: 2' && curl -H 'C: 3' || curl -d x | jq .", "GET",
                  "https://a.example/x", "GET x", {}, {kv("A", "1")}},
        ParseCase{"separator_touching_a_word", "curl https://a.example/x?a=1&&curl -H B:2", "GET",
                  "https://a.example/x", "GET x", {kv("a", "1")}},
        ParseCase{"quoted_separators_stay", "curl 'https://a.example/x?a=1;b' -H 'X: a | b && c' -d \"x\ny\"",
                  "POST", "https://a.example/x", "POST x", {kv("a", "1;b")}, {kv("X", "a | b && c")}, none_auth(),
                  raw_body("x\ny")},
        ParseCase{"lone_ampersand_stays_a_letter", "curl https://a.example/x?a=1&b=2", "GET", "https://a.example/x",
                  "GET x", {kv("a", "1"), kv("b", "2")}},
        ParseCase{"the_curl_command_of_a_pipeline", "echo '{}' | curl https://a.example/p -d @-", "POST",
                  "https://a.example/p", "POST p", {}, {}, none_auth(), raw_body("@-")},
        ParseCase{"without_curl_the_first_command", "https://a.example/one\nhttps://b.example/two", "GET",
                  "https://a.example/one", "GET one"},
        ParseCase{"next_starts_another_request",
                  "curl https://a.example/one -H 'A: 1' --next https://b.example/two -H 'B: 2' -d b", "GET",
                  "https://a.example/one", "GET one", {}, {kv("A", "1")}},
        ParseCase{"short_next", "curl https://a.example/one -: -X PUT https://b.example/two", "GET",
                  "https://a.example/one", "GET one"},
        ParseCase{"here_document_after_the_command",
                  "curl -X POST https://a.example/h --data-binary @- <<DATA\n{\"it's\": 1}\nDATA\n", "POST",
                  "https://a.example/h", "POST h", {}, {}, none_auth(), raw_body("@-")},
        // ---- what prints and reads back the same
        ParseCase{"option_header_values_trimmed",
                  "curl -A ' Agent/1 ' -e ' https://r.example/ ;auto' -b ' a=1 ' -b ' b=2' https://a.example/o", "GET",
                  "https://a.example/o", "GET o", {},
                  {kv("User-Agent", "Agent/1"), kv("Referer", "https://r.example/"), kv("Cookie", "a=1;b=2")}},
        ParseCase{"oauth2_bearer_trimmed", "curl --oauth2-bearer ' t.k ' https://a.example/me", "GET",
                  "https://a.example/me", "GET me", {}, {}, bearer("t.k")},
        ParseCase{"blank_oauth2_bearer_ignored", "curl -u a:b --oauth2-bearer ' ' https://a.example/me", "GET",
                  "https://a.example/me", "GET me", {}, {}, basic("a", "b")},
        ParseCase{"param_keys_trimmed_and_blank_keys_dropped", "curl 'https://a.example/q?%20k%20=1&=v&%20=w&x=2'",
                  "GET", "https://a.example/q", "GET q", {kv("k", "1"), kv("x", "2")}},
        ParseCase{"tab_and_line_breaks_leave_a_kept_url",
                  "curl 'http://h:8\t0/p?q=1#{{x}}'",
                  "GET", "http://h:80/p#{{x}}", "GET p#{{x}}", {kv("q", "1")}},
        ParseCase{"line_break_leaves_a_url_that_does_not_parse", "curl --url 'https://a b.example/p\r\n?x=1'", "GET",
                  "https://a b.example/p?x=1", "GET p?x=1"},
        // ---- the default scheme
        ParseCase{"scheme_relative_url", "curl //a.example/p", "GET", "https://a.example/p", "GET p"},
        ParseCase{"other_scheme_kept", "curl --url 'HTTP://A.example/p?x=1'", "GET", "http://a.example/p", "GET p",
                  {kv("x", "1")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseCurl, FillsTheRestOfTheRecord) {
  auto a = parse_curl("curl https://a.example/x");
  auto b = parse_curl("curl https://a.example/x");
  // Both results have to hold a value before the arrows below are used. Two calls on the same text
  // are needed to show that the id does not depend on the command.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id.size(), 36u);
  // In the text form of a UUID, groups of 8 and 4 characters with a hyphen after each fill the
  // places 0 to 13, so place 14 holds the version digit. A 4 there means a random UUID.
  EXPECT_EQ(a->id[14], '4');
  EXPECT_NE(a->id, b->id);
  EXPECT_TRUE(a->assertions.empty());
  EXPECT_TRUE(a->extractors.empty());
  // These are the record's defaults, 15 seconds and redirects followed, and not those of the curl
  // tool, which has no overall time limit and follows redirects only when told to.
  EXPECT_EQ(a->timeoutMs, 15000u);
  EXPECT_TRUE(a->followRedirects);
}

// There are three outcomes: no words at all, words but none that passes as a URL, and an open
// quote. The last is found while the text is being cut, so it is reported even where a good URL
// stands before it, as in the final row.
TEST(ParseCurl, Failures) {
  struct Case {
    std::string command;
    std::string message;
  };
  // A bare word passes as a URL only in certain shapes, and these rows sit just outside them:
  // localhostx is not localhost, localhost: has no port digits, [zz] is no IPv6 address and
  // {baseUrl} has single braces. In curl api -o out.txt the dotted word belongs to -o and is not
  // considered. In the third row the continuation and the lone backslash leave no word behind, so
  // the command counts as empty.
  const Case cases[] = {
      {"", "empty cURL command"},
      {" \n\t ", "empty cURL command"},
      {"\\\n \\", "empty cURL command"},
      {"curl", "no URL found in cURL command"},
      {"curl -s -L -H 'A: b'", "no URL found in cURL command"},
      {"curl localhostx:8080/health", "no URL found in cURL command"},
      {"curl localhost:/x", "no URL found in cURL command"},
      {"curl local:8080", "no URL found in cURL command"},
      {"curl [zz]:80 '[1]' '[::1'", "no URL found in cURL command"},
      {"curl api -o out.txt", "no URL found in cURL command"},
      {"curl {baseUrl}/api", "no URL found in cURL command"},
      {"curl --url ''", "no URL found in cURL command"},
      {"curl 'https://a.example", "unclosed quote in cURL command"},
      {"curl https://a.example -d \"{", "unclosed quote in cURL command"},
  };
  for (const auto& c : cases) {
    auto got = parse_curl(c.command);
    // ASSERT ends the whole test, so the rows after the first one that parses by mistake are not
    // run. The command is printed because the loop gives its rows no names.
    ASSERT_FALSE(got) << c.command;
    EXPECT_EQ(got.error(), AppError::invalid_input(c.message)) << c.command;
  }
}

// A command copied without its last line ends in the backslash of a continuation. The backslash is
// dropped and adds no word, so it can neither fail the parse nor be taken for part of the URL.
TEST(ParseCurl, TrailingBackslashIsNotAFault) {
  auto got = parse_curl("curl https://a.example/x \\");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->url, "https://a.example/x");
}

}  // namespace
}  // namespace harbinet

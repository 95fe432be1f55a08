#pragma once
// Reading a pasted cURL command line into one request.
//
//   auto spec = parse_curl("curl -X POST https://api.example.com/items -d '{\"a\":1}'");
//
// The common options of a copied browser or documentation command are
// understood (method, headers, data and --json, basic user and bearer
// token, --url, -G, -I, and the user agent, referer and cookie options);
// every other option is ignored, and the value of one that takes a value is
// skipped with it. A pasted script gives its first curl command: comments,
// the commands after it and the requests after "--next" add nothing.
// Nothing is read from files ("-d @file" is sent as written), nothing is
// sent, and no shell runs: the words are cut by our own splitter.
// The printer that goes the other way is in curl_print.h.
#include <string>
#include <string_view>
#include <vector>

#include "model/app_error.h"
#include "model/records.h"

namespace harbinet {

// Cuts a pasted script into commands, each a list of words, cut as
// split_shell_words cuts them. A "#" that begins a word outside quotes
// starts a comment that runs to the end of the line; an unquoted line
// break (not a continuation), ";", "|", "||" or "&&" ends a command.
// Commands without words (blank and comment lines) are left out.
// Fails with INVALID_INPUT "unclosed quote in cURL command".
AppResult<std::vector<std::vector<std::string>>> split_shell_commands(std::string_view text);

// The words of the first command of `text` (none for a blank text).
//
// The words are cut for the quoting that pasted commands use: single
// quotes keep everything literally, double quotes and bare text take a
// backslash as "the next character literally" (the backslash is dropped),
// outside single quotes a backslash before a line end continues the line
// (both are removed, as a POSIX shell does), and Unicode white space
// outside quotes separates words. Touching quoted and bare pieces form one
// word; '' alone is an empty word.
// Fails with INVALID_INPUT "unclosed quote in cURL command".
AppResult<std::vector<std::string>> split_shell_words(std::string_view text);

// The words of the command that parse_curl reads: the first one that starts
// with the word "curl" (any case), so that a pipeline such as
// "echo x | curl ..." gives its curl command; without one, the first
// command. The text after a curl command is not read, so a fault there
// (an apostrophe in a here-document) does not count.
AppResult<std::vector<std::string>> first_curl_command(std::string_view text);

// A URL as typed, trimmed, given the scheme it lacks: "https://" in front
// of one that starts neither with a scheme and "://" nor with a "{{"
// placeholder, "https:" in front of a scheme-relative "//host/...". A blank
// text gives "". Shared by every importer that reads URLs people type.
std::string with_default_scheme(std::string_view url);

// `url` without tabs, carriage returns and line feeds, which the URL parser
// drops: what a URL kept as written must lose so that it prints and reads
// back as the parser sees it.
std::string without_tabs_and_line_breaks(std::string_view url);

// The request that the first curl command of `text` describes (up to any
// "--next"; the commands after it are not read): a new random id, a name made
// of the method and the URL's last path segment, query pairs moved from the
// URL into params, headers in the order given, bearer or basic auth, and
// the data joined with "&" as a json or raw body (with -G, appended to the
// query instead). The URL is the first word that starts with a scheme or a
// "{{" placeholder, holds a dot, or names localhost or a bracketed IPv6
// address; one without scheme gets "https://".
// Fails with INVALID_INPUT "empty cURL command", "unclosed quote in cURL
// command" or "no URL found in cURL command".
AppResult<HttpRequestSpec> parse_curl(std::string_view text);

}  // namespace harbinet

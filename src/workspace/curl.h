#pragma once
// Reading a pasted cURL command line into one request.
//
//   auto spec = parse_curl("curl -X POST https://api.example.com/items -d '{\"a\":1}'");
//
// The common options of a copied browser or documentation command are
// understood (method, headers, data and --json, basic user and bearer
// token, --url, -G, -I, and the user agent, referer and cookie options);
// every other option is ignored, and the value of one that takes a value is
// skipped with it. Nothing is read from files, nothing is sent, and no shell
// runs: the words are cut by split_shell_words, our own splitter.
// The printer that goes the other way is in curl_print.h.
#include <string>
#include <string_view>
#include <vector>

#include "model/app_error.h"
#include "model/records.h"

namespace harbinet {

// Cuts `text` into words for the quoting that pasted commands use: single
// quotes keep everything literally, double quotes and bare text take a
// backslash as "the next character literally" (the backslash is dropped),
// outside single quotes a backslash before a line end continues the line
// (both are removed, as a POSIX shell does), and Unicode white space
// outside quotes separates words. Touching quoted and bare pieces form one
// word; '' alone is an empty word.
// Fails with INVALID_INPUT "unclosed quote in cURL command".
AppResult<std::vector<std::string>> split_shell_words(std::string_view text);

// The request that the command line describes: a new random id, a name made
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

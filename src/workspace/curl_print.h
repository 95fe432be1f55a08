#pragma once
// Printing one request as a single-line cURL command for a POSIX shell.
//
//   std::string line = to_curl(spec, env_variables, /*mask=*/true);
//   // curl -X POST -g 'https://api.example.com/items' -H 'Content-Type: application/json'
//   //   -H 'Authorization: Bearer ••••••••' --data-raw '{}'
//
// The printed command, run by curl, sends what the send sends for the same
// request, and parse_curl reads it back as that request. The request is
// resolved against the variables first. Every word that carries request
// data is single-quoted with shell_quote; option words are bare, and so is
// the method when it is a plain token. With masking, the values of enabled
// secret variables are replaced by kSecretMask in each data word before it
// is quoted (also where the URL form encodes them). The parser that goes
// the other way is in curl.h.
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace harbinet {

// `text` in single quotes, each "'" inside written as '\''; "" gives ''.
std::string shell_quote(std::string_view text);

// The command line: "curl"; the method when curl would not infer it (-I for
// a HEAD without data); "-g" (brackets and braces are no globs) and the URL
// as the send writes it, the enabled params and a query api key appended to
// its query, form-urlencoded, before any fragment; the headers ("Name;" for
// an empty value); the Content-Type the send adds for a json, GraphQL or raw
// body when the request names none; the authorisation; and the body (a form
// encoded as the send encodes it). Never fails.
std::string to_curl(const HttpRequestSpec& request, const std::vector<EnvVariable>& variables, bool mask);

// ---- helpers, exposed for tests ---------------------------------------------

// Whether the method can stand bare in the command: one or more of
// A-Z, 0-9, ".", "_", "-".
bool is_bare_method(std::string_view method);

// The GraphQL body as the send writes it, compact with the variables'
// members in the order written: {"query":...,"variables":...}; variables
// that are not JSON text become {}.
std::string graphql_payload(const BodyGraphql& body);

}  // namespace harbinet

#pragma once
// Printing one request as a single-line cURL command for a POSIX shell.
//
//   std::string line = to_curl(spec, env_variables, /*mask=*/true);
//   // curl -X POST 'https://api.example.com/items' -H 'Authorization: Bearer ••••••••' --data-raw '{}'
//
// The request is resolved against the variables first. Every word that
// carries request data is single-quoted with shell_quote; option words are
// bare, and so is the method when it is a plain token. With masking, the
// values of enabled secret variables are replaced by kSecretMask in each
// data word before it is quoted. The parser that goes the other way is in
// curl.h.
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace harbinet {

// `text` in single quotes, each "'" inside written as '\''; "" gives ''.
std::string shell_quote(std::string_view text);

// The command line: "curl", the method unless it is GET, the URL with the
// enabled params appended unencoded, the headers, the authorisation and
// the body. Never fails.
std::string to_curl(const HttpRequestSpec& request, const std::vector<EnvVariable>& variables, bool mask);

// ---- helpers, exposed for tests ---------------------------------------------

// Whether the method can stand bare in the command: one or more of
// A-Z, 0-9, ".", "_", "-".
bool is_bare_method(std::string_view method);

// The GraphQL body as compact JSON with sorted keys: {"query":...,
// "variables":...}; variables that are not JSON text become {}.
std::string graphql_payload(const BodyGraphql& body);

}  // namespace harbinet

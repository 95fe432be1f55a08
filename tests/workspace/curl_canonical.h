#pragma once
// What the send makes of a request, in record form: the method as sent, the
// URL as the URL standard reads it (a URL with a placeholder stays as
// written), and the Content-Type that the send adds for the body made
// explicit. Everything else is compared as it is; the id and the name are
// not part of a command line. Shared by the cURL round trip's test and its
// fuzz target.
#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "model/records.h"
#include "model/text.h"
#include "model/wire.h"
#include "src/url/url.h"

namespace harbinet::testing {

struct CurlCanonical {
  std::string method;
  std::string url;
  std::vector<KeyValueItem> params;
  std::vector<KeyValueItem> headers;
  AuthConfig auth;
  BodyConfig body;
  bool operator==(const CurlCanonical&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const CurlCanonical& c) {
  os << c.method << " " << c.url << " params=" << wire::to_json(c.params) << " headers=" << wire::to_json(c.headers)
     << " auth=" << wire::to_json(c.auth) << " body=" << wire::to_json(c.body);
  return os;
}

inline CurlCanonical curl_canonical(const HttpRequestSpec& r) {
  CurlCanonical c{ascii_lower(trim(r.method)), std::string(trim(r.url)), r.params, r.headers, r.auth, r.body};
  std::optional<url::Url> parsed;
  if (c.url.find("{{") == std::string::npos) {
    if (auto p = url::parse(c.url)) parsed = std::move(p).value();
  }
  if (parsed) {
    c.url = parsed->href();
  } else {
    // A URL kept as written: spaces, controls and non-ASCII written as
    // they are or percent-encoded are one URL once resolved and parsed.
    c.url = url::percent_encode(c.url, url::EncodeSet::Fragment);
  }
  const bool has_type = std::any_of(r.headers.begin(), r.headers.end(), [](const KeyValueItem& h) {
    return h.enabled && iequals_ascii(trim(h.key), "content-type");
  });
  if (!has_type) {
    if (std::holds_alternative<BodyJson>(r.body.value) || std::holds_alternative<BodyGraphql>(r.body.value)) {
      c.headers.push_back({"Content-Type", "application/json", true});
    } else if (const auto* raw = std::get_if<BodyRaw>(&r.body.value); raw && !is_blank(raw->content_type)) {
      c.headers.push_back({"Content-Type", std::string(trim(raw->content_type)), true});
    }
  }
  return c;
}

}  // namespace harbinet::testing

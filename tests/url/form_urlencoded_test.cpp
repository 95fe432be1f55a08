// The application/x-www-form-urlencoded parser and serializer, and the
// query helpers built on them.
#include <gtest/gtest.h>

#include "src/url/url.h"

namespace harbinet::url {
namespace {

struct ParseCase {
  std::string_view input;
  QueryPairs want;
};

TEST(FormUrlencoded, Parse) {
  using namespace std::string_literals;
  const ParseCase cases[] = {
      {"", {}},
      {"a=b", {{"a", "b"}}},
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"a", {{"a", ""}}},
      {"=b", {{"", "b"}}},
      {"=", {{"", ""}}},
      {"&&a=b&&", {{"a", "b"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a=b;c=d", {{"a", "b;c=d"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"a%20b=%2B%2b", {{"a b", "++"}}},
      {"%2=%zz&%=%4", {{"%2", "%zz"}, {"%", "%4"}}},
      {"%e2%82%AC=%E2%82%ac", {{"\u20AC", "\u20AC"}}},
      {"a=%FF", {{"a", "\uFFFD"}}},
      {"a=%C3%28", {{"a", "\uFFFD("}}},
      {"a=%F0%9F%92", {{"a", "\uFFFD"}}},
      {"%EF%BB%BFa=b", {{"\uFEFFa", "b"}}},  // a BOM is data, not stripped
      {"a=%00b", {{"a", "\0b"s}}},
      {"\xC3\xA9=\xFF", {{"\u00E9", "\uFFFD"}}},  // raw bytes are decoded too
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_form_urlencoded(c.input), c.want) << c.input;
  }
}

struct SerializeCase {
  QueryPairs pairs;
  std::string_view want;
};

TEST(FormUrlencoded, Serialize) {
  using namespace std::string_literals;
  const SerializeCase cases[] = {
      {{}, ""},
      {{{"a", "b"}}, "a=b"},
      {{{"", ""}, {"", ""}}, "=&="},
      {{{"a b", "c+d"}}, "a+b=c%2Bd"},
      {{{"*-._", "~!'()"}}, "*-._=%7E%21%27%28%29"},
      {{{"a&b=c", "%"}}, "a%26b%3Dc=%25"},
      {{{"/?#[]@", "$,;:"}}, "%2F%3F%23%5B%5D%40=%24%2C%3B%3A"},
      {{{"\u00FC", "\u20AC"}}, "%C3%BC=%E2%82%AC"},
      {{{"\n\r", "\t\0"s}}, "%0A%0D=%09%00"},
      {{{"\xFF", "\xED\xA0\x80"}}, "%EF%BF%BD=%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // bad UTF-8 becomes U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_form_urlencoded(c.pairs), c.want) << c.want;
  }
}

TEST(FormUrlencoded, SerializedPairsParseBack) {
  const QueryPairs pairs = {{"q", "a b&c=d"}, {"", "+%"}, {"\u00E9\u20AC", ""}, {"x=y", "~!*'()"}};
  EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(pairs)), pairs);
}

struct QueryCase {
  std::string_view url;
  QueryPairs pairs;
  std::string_view want;
};

TEST(QueryHelpers, SetQueryPairs) {
  const QueryCase cases[] = {
      {"https://h/p?old=1#f", {{"a", "1 2"}, {"b", "\u00E9"}}, "https://h/p?a=1+2&b=%C3%A9#f"},
      {"https://h/p?old=1#f", {}, "https://h/p#f"},  // empty list: null query, no "?"
      {"https://h/p?", {}, "https://h/p"},
      {"sc:opaque?x", {}, "sc:opaque"},
      {"sc:opaque", {{"k", "v"}}, "sc:opaque?k=v"},
  };
  for (const auto& c : cases) {
    auto u = parse(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    set_query_pairs(*u, c.pairs);
    EXPECT_EQ(u->href(), c.want) << c.url;
    auto back = parse(u->href());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->href(), c.want);
  }
}

TEST(QueryHelpers, AppendQueryPairsKeepsExistingText) {
  const QueryCase cases[] = {
      {"https://h/?a=%20x+y", {{"b", "c d"}}, "https://h/?a=%20x+y&b=c+d"},
      {"https://h/", {{"b", "c"}}, "https://h/?b=c"},
      {"https://h/?", {{"b", "c"}}, "https://h/?b=c"},
      {"https://h/?a=1#frag", {{"b", "2"}, {"c", "3"}}, "https://h/?a=1&b=2&c=3#frag"},
      {"https://h/?a=1", {}, "https://h/?a=1"},
      {"https://h/?", {}, "https://h/?"},  // nothing to add: the empty query stays
  };
  for (const auto& c : cases) {
    auto u = parse(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    append_query_pairs(*u, c.pairs);
    EXPECT_EQ(u->href(), c.want) << c.url;
  }
}

TEST(QueryHelpers, QueryPairsReadsTheQuery) {
  auto u = parse("https://h/?a=1&b=%20+&c#x=y");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(query_pairs(*u), (QueryPairs{{"a", "1"}, {"b", "  "}, {"c", ""}}));
  auto none = parse("https://h/#a=1");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(query_pairs(*none).empty());
}

}  // namespace
}  // namespace harbinet::url

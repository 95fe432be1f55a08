/*
 * Turns node trees into records and records into Sink calls, with both directions driven by the
 * tables at the end. read_value is chosen by the member's type: a record finds the row for each
 * key and recurses into that member, while one Ctx travels along with the current path and the
 * union flag. write_value goes through the same rows in table order. Faults leave through
 * [[noreturn]] functions, so the readers return no status and a target may be partly filled when
 * one fires.
 */
#pragma once
// The wire engine: one descriptor table per record (wire key, member,
// required or defaulted, in declared order) drives every reader and writer.
// Included only by the model's own sources; everything else uses wire.h.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/records.h"
#include "model/text.h"
#include "model/wire.h"

namespace harbinet::wire {

// Matters to the readers alone: write_fields writes defaulted members too, even when they hold
// their default.
enum class Need { Required, Defaulted };

// One table row. The member's type is part of the row's type, which lets the compiler pick the
// matching reader or writer.
template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Need need;
};

// Deduces both types from the member pointer. Leaving out the last argument makes the key
// optional, so a mandatory key must say Required.
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Need need = Need::Defaulted) {
  return {key, member, need};
}

// Schema<R>: `name` (as in "struct <name>") and `fields`, a tuple of Field.
// A variant of a tagged union also has `variant` ("AuthConfig::Basic") and
// `tag` ("basic").
template <class R>
struct Schema;

// Enumerations: wire values in declared order.
template <class E>
struct EnumSchema;

// Tagged unions: the tag key, the union's name and its alternatives in
// declared order (each alternative has a Schema with `tag`).
template <class U>
struct UnionSchema;

// ---------------------------------------------------------------------------
// Reading

enum class Source { JsonValue, JsonText, Yaml };

// A reading fault on its way out: the text, where it was found, and the
// path of the offending node (YAML only).
struct Fault {
  std::string message;
  Mark mark;
  std::string path;
};

// One context serves a whole read and is passed by reference through every level.
struct Ctx {
  Source source;
  // Lets YAML records be given as sequences and changes the text for surplus elements;
  // read_alternative sets and restores it.
  bool in_union = false;  // inside a tagged union's content
  // Keys and indexes from the root to the current node. Each push is matched by a pop after a
  // successful read; a fault fires before the pop, so the path still names the place.
  std::vector<std::string> path;

  [[noreturn]] void fail(const Node& at, std::string message) const;
  // For faults that belong to a position other than a node's own, such as a repeated key, where
  // the key is marked and not its value.
  [[noreturn]] void fail_at(Mark at, std::string message) const;
  void push_key(std::string_view k);
  void push_index(std::size_t i);
  void pop() { path.pop_back(); }
};

// Fault texts shared by every reader.
std::string found_text(const Node& n);
[[noreturn]] void fail_type(Ctx& ctx, const Node& n, std::string_view expected);
// Takes a pointer and a count so that name arrays of different lengths share one function.
std::string one_of(const std::string_view* names, std::size_t count);

// A YAML node that reads as an empty record: no text at all.
inline bool is_empty_yaml(const Node& n) { return n.yaml && n.empty; }

// These scalar types can be read. There is no reader for double, std::optional or CountMap, so a
// record with such a member can be written, but reading it does not compile.
void read_value(const Node& n, Ctx& ctx, std::string& out);
void read_value(const Node& n, Ctx& ctx, bool& out);
void read_value(const Node& n, Ctx& ctx, std::uint16_t& out);
void read_value(const Node& n, Ctx& ctx, std::uint64_t& out);
// Shared by enumerations and union tags, which both arrive as a name to look up in a list.
std::string_view read_variant_name(const Node& n, Ctx& ctx);

// Declared ahead of the definitions because the readers call each other: a vector holds records,
// which hold vectors and unions. The constraints keep the overloads apart, since a type has either
// a Schema, a UnionSchema or an EnumSchema.
template <class T>
void read_value(const Node& n, Ctx& ctx, std::vector<T>& out);
template <class E>
  requires std::is_enum_v<E>
void read_value(const Node& n, Ctx& ctx, E& out);
template <class R>
  requires requires { Schema<R>::fields; }
void read_value(const Node& n, Ctx& ctx, R& out);
template <class U>
  requires requires { UnionSchema<U>::tag; }
void read_value(const Node& n, Ctx& ctx, U& out);

template <class T>
void read_value(const Node& n, Ctx& ctx, std::vector<T>& out) {
  if (n.type != Node::Type::Seq) {
    // A YAML key with nothing after it reads as an empty list; a JSON null does not and is a type
    // fault.
    if (is_empty_yaml(n)) {
      out.clear();
      return;
    }
    fail_type(ctx, n, "a sequence");
  }
  // The text replaces the list instead of adding to it, so defaults already in `out`, such as the
  // excluded proxy hosts, do not survive.
  out.clear();
  out.reserve(n.items.size());
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    ctx.push_index(i);
    // A fresh value per element, so nothing carries over from the one before.
    T item{};
    read_value(n.items[i], ctx, item);
    out.push_back(std::move(item));
    ctx.pop();
  }
}

template <class E>
  requires std::is_enum_v<E>
void read_value(const Node& n, Ctx& ctx, E& out) {
  std::string_view name = read_variant_name(n, ctx);
  const auto& names = EnumSchema<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      // The position in the name list is the enumerator's value: "header" stands at index 1 of the
      // ExtractorSource names and becomes ExtractorSource::Header. The list must therefore follow
      // the enum's declared order.
      out = static_cast<E>(i);
      return;
    }
  }
  ctx.fail(n, "unknown variant `" + excerpt(name) + "`, expected " +
                  one_of(names.data(), names.size()));
}

template <class R, std::size_t... I, class F>
void visit_field_impl(std::size_t index, R& rec, F&& f, std::index_sequence<I...>) {
  constexpr auto& fields = Schema<R>::fields;
  ((index == I ? (void)f(std::get<I>(fields), rec.*(std::get<I>(fields).member)) : void()), ...);
}

// Supplies the index sequence, so that callers name just the record and the row number.
template <class R, class F>
void visit_field(std::size_t index, R& rec, F&& f) {
  constexpr std::size_t n = std::tuple_size_v<std::decay_t<decltype(Schema<R>::fields)>>;
  visit_field_impl(index, rec, std::forward<F>(f), std::make_index_sequence<n>{});
}

template <class R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::decay_t<decltype(Schema<R>::fields)>>;
}

// Copies the keys out of the mixed-type tuple into an array that a plain loop can search.
// KeyValueItem gives "key", "value", "enabled".
template <class R>
constexpr auto field_keys() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      Schema<R>::fields);
}

// Runs parallel to field_keys: the same index means the same row.
template <class R>
constexpr auto field_needs() {
  return std::apply([](const auto&... f) { return std::array<Need, sizeof...(f)>{f.need...}; },
                    Schema<R>::fields);
}

// Picks the wording by whether the Schema has a `variant` member: "struct variant
// AuthConfig::Basic" for a union's alternative, "struct KeyValueItem" for an ordinary record.
template <class R>
std::string record_expected() {
  if constexpr (requires { Schema<R>::variant; }) {
    return "struct variant " + std::string(Schema<R>::variant);
  } else {
    return "struct " + std::string(Schema<R>::name);
  }
}

// Gives, for example, "struct KeyValueItem with 3 elements", and the singular for AuthBearer with
// its one field.
template <class R>
std::string length_expected() {
  constexpr std::size_t n = field_count<R>();
  return record_expected<R>() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

std::string in_sequence_expected(std::size_t read);

// Reads a record's fields from a mapping's members (or the members of a
// union's content, the tag left out).
template <class R, class It>
void read_members(const Node& at, It begin, It end, Ctx& ctx, R& out) {
  // The iterators yield pointers to members, hence the double dereference below; a union can so
  // pass a filtered list without copying nodes.
  constexpr std::size_t n = field_count<R>();
  constexpr auto keys = field_keys<R>();
  constexpr auto needs = field_needs<R>();
  std::array<bool, n> seen{};
  for (It it = begin; it != end; ++it) {
    const Node::Member& m = **it;
    // `n` means "no row found", as valid rows run from 0 to n - 1.
    std::size_t idx = n;
    for (std::size_t k = 0; k < n; ++k) {
      if (keys[k] == m.key) {
        idx = k;
        break;
      }
    }
    if (idx == n) continue;  // keys that name no field are skipped unexamined
    // Refused before the second value is read, even if both values are equal. A repeated unknown
    // key never gets here.
    if (seen[idx]) ctx.fail_at(m.key_mark, "duplicate field `" + excerpt(m.key) + "`");
    seen[idx] = true;
    ctx.push_key(m.key);
    // The lambda ignores the row and uses the member alone, whose type selects the read_value
    // overload.
    visit_field(idx, out, [&](const auto&, auto& member) { read_value(m.value, ctx, member); });
    ctx.pop();
  }
  // Runs after all members are seen, since keys may come in any order. The first gap in table
  // order is reported: {"key":"a"} as a KeyValueItem fails with "missing field `value`". Missing
  // defaulted fields keep their initial value.
  for (std::size_t k = 0; k < n; ++k) {
    if (!seen[k] && needs[k] == Need::Required) {
      ctx.fail(at, "missing field `" + std::string(keys[k]) + "`");
    }
  }
}

// Reads a record from elements [first, items.size()) of a sequence.
template <class R>
void read_elements(const Node& at, const std::vector<Node>& items, std::size_t first, Ctx& ctx,
                   R& out) {
  // Elements match rows by position: ["a","b"] reads as key "a", value "b" and the default
  // `enabled`. Changing the row order in a table therefore changes what such a sequence means.
  constexpr std::size_t n = field_count<R>();
  constexpr auto needs = field_needs<R>();
  // `first` is 0 for a record and 1 for union content, where element 0 is the tag. It must not
  // exceed items.size(), or the unsigned subtraction wraps around.
  const std::size_t given = items.size() - first;
  for (std::size_t k = 0; k < n; ++k) {
    if (k >= given) {
      if (needs[k] == Need::Required) {
        // ["a"] as a KeyValueItem gives "invalid length 1, expected struct KeyValueItem with 3
        // elements".
        ctx.fail(at, "invalid length " + std::to_string(given) + ", expected " +
                         length_expected<R>());
      }
      continue;  // defaulted: keeps its default
    }
    // The path counts from the start of the whole sequence, so union content begins at index 1.
    ctx.push_index(first + k);
    visit_field(k, out, [&](const auto&, auto& member) { read_value(items[first + k], ctx, member); });
    ctx.pop();
  }
  // Checked after the fields are read, so a bad element is reported ahead of a surplus one. The
  // count leaves out the tag.
  if (given > n) {
    ctx.fail(at, "invalid length " + std::to_string(given) + ", expected " +
                     (ctx.in_union ? in_sequence_expected(n) : std::string("fewer elements in array")));
  }
}

// A mapping is accepted everywhere. A sequence is accepted from JSON, and from YAML just inside a
// union. An empty YAML node counts as an empty mapping outside a union. Other shapes are type
// faults.
template <class R>
  requires requires { Schema<R>::fields; }
void read_value(const Node& n, Ctx& ctx, R& out) {
  // Resets to the defaults first, so earlier content of `out` cannot pass for the value of an
  // absent key.
  out = R{};
  if (n.type == Node::Type::Map) {
    std::vector<const Node::Member*> ms;
    ms.reserve(n.members.size());
    for (const auto& m : n.members) ms.push_back(&m);
    read_members(n, ms.begin(), ms.end(), ctx, out);
    return;
  }
  if (n.type == Node::Type::Seq && (!n.yaml || ctx.in_union)) {
    read_elements(n, n.items, 0, ctx, out);
    return;
  }
  if (is_empty_yaml(n) && !ctx.in_union) {
    // The copy poses as a mapping so that read_members can report on it. An EnvironmentsFile read
    // from an empty text thus fails with "missing field `activeId`", not with a type fault, while
    // a record without required fields would read as its defaults.
    Node empty_map = n;
    empty_map.type = Node::Type::Map;
    std::vector<const Node::Member*> none;
    read_members(empty_map, none.begin(), none.end(), ctx, out);
    return;
  }
  fail_type(ctx, n, record_expected<R>());
}

template <class U, std::size_t I = 0>
void read_alternative(std::size_t index, const Node& at, const std::vector<const Node::Member*>* ms,
                      const std::vector<Node>* items, Ctx& ctx, U& out) {
  using Alts = typename UnionSchema<U>::Alternatives;
  if constexpr (I < std::variant_size_v<Alts>) {
    if (index != I) {
      read_alternative<U, I + 1>(index, at, ms, items, ctx, out);
      return;
    }
    using A = std::variant_alternative_t<I, Alts>;
    A alt{};
    // For an alternative without fields the rest is not examined: {"type":"none","token":"x"}
    // reads as AuthNone.
    if constexpr (field_count<A>() > 0) {
      bool saved = ctx.in_union;
      // Stays set for everything nested in the content, so the KeyValueItems of a YAML form body
      // may be written as sequences as well.
      ctx.in_union = true;
      if (ms != nullptr) {
        read_members(at, ms->begin(), ms->end(), ctx, alt);
      } else {
        read_elements(at, *items, 1, ctx, alt);
      }
      // Puts back the outer value rather than false, because a union could itself lie inside
      // another union's content.
      ctx.in_union = saved;
    }
    // Assigned last, so a fault in the content leaves the previous alternative in place.
    out.value = std::move(alt);
  }
}

// The index returned serves as the variant index, so the tag list must follow the variant's order
// of alternatives.
template <class U>
std::size_t union_index(const Node& tag_node, Ctx& ctx) {
  std::string_view name = read_variant_name(tag_node, ctx);
  const auto& tags = UnionSchema<U>::tags;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == name) return i;
  }
  ctx.fail(tag_node, "unknown variant `" + excerpt(name) + "`, expected " +
                         one_of(tags.data(), tags.size()));
}

// Reads the tag first and the content second, which lets the tag stand anywhere in a mapping. The
// sequence form puts it at the front: ["basic","u","p"].
template <class U>
  requires requires { UnionSchema<U>::tag; }
void read_value(const Node& n, Ctx& ctx, U& out) {
  const std::string_view tag = UnionSchema<U>::tag;
  if (n.type == Node::Type::Map) {
    // Optional so that a missing tag and a repeated one can both be told from index 0.
    std::optional<std::size_t> index;
    std::vector<const Node::Member*> rest;
    rest.reserve(n.members.size());
    for (const auto& m : n.members) {
      if (m.key == tag) {
        if (index) ctx.fail_at(m.key_mark, "duplicate field `" + excerpt(m.key) + "`");
        ctx.push_key(m.key);
        index = union_index<U>(m.value, ctx);
        ctx.pop();
      } else {
        // Held back until the tag is known, as the tag decides which table applies.
        rest.push_back(&m);
      }
    }
    // A union that is present has no default alternative: an empty mapping for `auth` fails, while
    // a request with no `auth` key at all keeps AuthNone.
    if (!index) ctx.fail(n, "missing field `" + std::string(tag) + "`");
    read_alternative<U>(*index, n, &rest, nullptr, ctx, out);
    return;
  }
  if (n.type == Node::Type::Seq) {
    // Has to precede the access to items[0]; it also guarantees that read_elements may skip one
    // element.
    if (n.items.empty()) ctx.fail(n, "missing field `" + std::string(tag) + "`");
    ctx.push_index(0);
    std::size_t index = union_index<U>(n.items[0], ctx);
    ctx.pop();
    read_alternative<U>(index, n, nullptr, &n.items, ctx, out);
    return;
  }
  fail_type(ctx, n, "internally tagged enum " + std::string(UnionSchema<U>::name));
}

// ---------------------------------------------------------------------------
// Writing

inline void write_value(Sink& s, const std::string& v) { s.text(v); }
// With an exact overload per scalar type, a bool reaches flag() and is not taken for a number.
// Both integer widths end in uint().
inline void write_value(Sink& s, bool v) { s.flag(v); }
inline void write_value(Sink& s, std::uint16_t v) { s.uint(v); }
inline void write_value(Sink& s, std::uint64_t v) { s.uint(v); }
inline void write_value(Sink& s, double v) { s.real(v); }
void write_value(Sink& s, const CountMap& v);

template <class T>
void write_value(Sink& s, const std::optional<T>& v);
template <class T>
void write_value(Sink& s, const std::vector<T>& v);
template <class E>
  requires std::is_enum_v<E>
void write_value(Sink& s, E v);
template <class R>
  requires requires { Schema<R>::fields; }
void write_value(Sink& s, const R& v);
template <class U>
  requires requires { UnionSchema<U>::tag; }
void write_value(Sink& s, const U& v);

// write_fields has already written the key, so a value must follow in either case; null fills the
// place.
template <class T>
void write_value(Sink& s, const std::optional<T>& v) {
  if (v) {
    write_value(s, *v);
  } else {
    s.null();
  }
}

template <class T>
void write_value(Sink& s, const std::vector<T>& v) {
  // The count goes out ahead of the items for sinks that need it; JsonSink ignores it.
  s.begin_list(v.size());
  for (const auto& item : v) write_value(s, item);
  s.end_list();
}

template <class E>
  requires std::is_enum_v<E>
void write_value(Sink& s, E v) {
  // `v` must be a declared enumerator, as its value is used as an index unchecked.
  s.text(EnumSchema<E>::names[static_cast<std::size_t>(v)]);
}

// Writes no opening or closing of its own, so that a union can put its tag and its fields into one
// record. The comma fold runs left to right, so each key goes directly before its value and the
// keys come out in table order.
template <class R>
void write_fields(Sink& s, const R& v) {
  std::apply([&](const auto&... f) { ((s.key(f.key), write_value(s, v.*(f.member))), ...); },
             Schema<R>::fields);
}

template <class R>
  requires requires { Schema<R>::fields; }
void write_value(Sink& s, const R& v) {
  s.begin_record();
  write_fields(s, v);
  s.end_record();
}

// The tag comes first, then the fields at the same level: AuthBasic "u", "p" becomes
// {"type":"basic","username":"u","password":"p"}, and AuthNone is {"type":"none"}.
template <class U>
  requires requires { UnionSchema<U>::tag; }
void write_value(Sink& s, const U& v) {
  s.begin_record();
  s.key(UnionSchema<U>::tag);
  s.text(UnionSchema<U>::tags[v.value.index()]);
  std::visit([&](const auto& alt) { write_fields(s, alt); }, v.value);
  s.end_record();
}

// ---------------------------------------------------------------------------
// The tables

using enum Need;

template <>
struct Schema<KeyValueItem> {
  static constexpr std::string_view name = "KeyValueItem";
  // Row order fixes both the order of written keys and the meaning of the sequence form. This
  // holds for every table that follows.
  static constexpr auto fields = std::make_tuple(field("key", &KeyValueItem::key, Required),
                                                 field("value", &KeyValueItem::value, Required),
                                                 field("enabled", &KeyValueItem::enabled));
};

template <>
struct Schema<AuthNone> {
  // No `variant` here, because read_alternative skips the content of alternatives without fields
  // and never asks for the text built from it.
  static constexpr std::string_view name = "AuthConfig::None";
  static constexpr std::tuple<> fields{};
};
template <>
struct Schema<AuthBearer> {
  static constexpr std::string_view name = "AuthConfig::Bearer";
  // Its presence switches the fault texts to "struct variant ...".
  static constexpr std::string_view variant = name;
  static constexpr auto fields = std::make_tuple(field("token", &AuthBearer::token, Required));
};
template <>
struct Schema<AuthBasic> {
  static constexpr std::string_view name = "AuthConfig::Basic";
  static constexpr std::string_view variant = name;
  static constexpr auto fields = std::make_tuple(field("username", &AuthBasic::username, Required),
                                                 field("password", &AuthBasic::password, Required));
};
template <>
struct Schema<AuthApiKey> {
  static constexpr std::string_view name = "AuthConfig::ApiKey";
  static constexpr std::string_view variant = name;
  // Just in_location may be left out; it then reads as "header".
  static constexpr auto fields = std::make_tuple(field("key", &AuthApiKey::key, Required),
                                                 field("value", &AuthApiKey::value, Required),
                                                 field("in_location", &AuthApiKey::in_location));
};
template <>
struct UnionSchema<AuthConfig> {
  static constexpr std::string_view name = "AuthConfig";
  static constexpr std::string_view tag = "type";
  // Same order and count as the variant in AuthConfig: the reader uses the position to choose the
  // alternative and the writer uses variant.index() to choose the tag.
  static constexpr std::array<std::string_view, 4> tags{"none", "bearer", "basic", "api_key"};
  using Alternatives = decltype(AuthConfig::value);
};

template <>
struct Schema<BodyNone> {
  static constexpr std::string_view name = "BodyConfig::None";
  static constexpr std::tuple<> fields{};
};
template <>
struct Schema<BodyJson> {
  static constexpr std::string_view name = "BodyConfig::Json";
  static constexpr std::string_view variant = name;
  static constexpr auto fields = std::make_tuple(field("content", &BodyJson::content, Required));
};
template <>
struct Schema<BodyRaw> {
  static constexpr std::string_view name = "BodyConfig::Raw";
  static constexpr std::string_view variant = name;
  static constexpr auto fields = std::make_tuple(field("content", &BodyRaw::content, Required),
                                                 field("content_type", &BodyRaw::content_type, Required));
};
template <>
struct Schema<BodyForm> {
  static constexpr std::string_view name = "BodyConfig::Form";
  static constexpr std::string_view variant = name;
  // The wire key "fields" names the form's own list and has nothing to do with the tuple's name,
  // which every Schema uses.
  static constexpr auto fields = std::make_tuple(field("fields", &BodyForm::fields, Required));
};
template <>
struct Schema<BodyGraphql> {
  static constexpr std::string_view name = "BodyConfig::Graphql";
  static constexpr std::string_view variant = name;
  static constexpr auto fields = std::make_tuple(field("query", &BodyGraphql::query, Required),
                                                 field("variables", &BodyGraphql::variables, Required));
};
template <>
struct UnionSchema<BodyConfig> {
  static constexpr std::string_view name = "BodyConfig";
  // The body's tag key is "mode", where auth uses "type".
  static constexpr std::string_view tag = "mode";
  static constexpr std::array<std::string_view, 5> tags{"none", "json", "raw", "form", "graphql"};
  using Alternatives = decltype(BodyConfig::value);
};

template <>
struct EnumSchema<AssertionKind> {
  // Index for index the order of AssertionKind. `printed` must follow the same order, although the
  // readers and writers here use just `names`.
  static constexpr std::array<std::string_view, 5> names{
      "status_equals", "duration_lt", "body_contains", "header_exists", "json_field_equals"};
  static constexpr std::array<std::string_view, 5> printed{
      "StatusEquals", "DurationLt", "BodyContains", "HeaderExists", "JsonFieldEquals"};
};
template <>
struct EnumSchema<ExtractorSource> {
  static constexpr std::array<std::string_view, 3> names{"json_path", "header", "regex"};
  static constexpr std::array<std::string_view, 3> printed{"JsonPath", "Header", "Regex"};
};
template <>
struct EnumSchema<ExportFormat> {
  static constexpr std::array<std::string_view, 3> names{"markdown", "postman_v21", "open_api30"};
};

template <>
struct Schema<AssertionRule> {
  static constexpr std::string_view name = "AssertionRule";
  // `target` may be absent and reads as empty; `expected` is required, even if it is an empty
  // string.
  static constexpr auto fields = std::make_tuple(field("id", &AssertionRule::id, Required),
                                                 field("kind", &AssertionRule::kind, Required),
                                                 field("target", &AssertionRule::target),
                                                 field("expected", &AssertionRule::expected, Required),
                                                 field("enabled", &AssertionRule::enabled));
};

template <>
struct Schema<ResponseExtractor> {
  static constexpr std::string_view name = "ResponseExtractor";
  // `enabled` stands before `name`, so the second element of the sequence form is the flag.
  static constexpr auto fields =
      std::make_tuple(field("id", &ResponseExtractor::id, Required),
                      field("enabled", &ResponseExtractor::enabled),
                      field("name", &ResponseExtractor::name),
                      field("source", &ResponseExtractor::source, Required),
                      field("expression", &ResponseExtractor::expression, Required),
                      field("targetVar", &ResponseExtractor::targetVar, Required),
                      field("secret", &ResponseExtractor::secret));
};

template <>
struct Schema<HttpRequestSpec> {
  using R = HttpRequestSpec;
  static constexpr std::string_view name = "HttpRequestSpec";
  // Four keys make a valid request. The rest falls back to the initialisers: no params or headers,
  // AuthNone, BodyNone, 15000 ms and redirects followed.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id, Required), field("name", &R::name, Required),
      field("method", &R::method, Required), field("url", &R::url, Required),
      field("params", &R::params), field("headers", &R::headers), field("auth", &R::auth),
      field("body", &R::body), field("assertions", &R::assertions),
      field("extractors", &R::extractors), field("timeoutMs", &R::timeoutMs),
      field("followRedirects", &R::followRedirects));
};

template <>
struct Schema<CollectionFile> {
  using R = CollectionFile;
  static constexpr std::string_view name = "CollectionFile";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id, Required), field("name", &R::name, Required),
                      field("fileName", &R::fileName), field("description", &R::description),
                      field("requests", &R::requests));
};

template <>
struct Schema<EnvVariable> {
  using R = EnvVariable;
  static constexpr std::string_view name = "EnvVariable";
  static constexpr auto fields =
      std::make_tuple(field("key", &R::key, Required), field("value", &R::value, Required),
                      field("secret", &R::secret), field("enabled", &R::enabled));
};

template <>
struct Schema<EnvironmentProfile> {
  using R = EnvironmentProfile;
  static constexpr std::string_view name = "EnvironmentProfile";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id, Required), field("name", &R::name, Required), field("variables", &R::variables));
};

template <>
struct Schema<EnvironmentsFile> {
  using R = EnvironmentsFile;
  static constexpr std::string_view name = "EnvironmentsFile";
  // Both keys must be present, but the list of profiles may be empty.
  static constexpr auto fields = std::make_tuple(field("activeId", &R::activeId, Required),
                                                 field("profiles", &R::profiles, Required));
};

template <>
struct Schema<AppSettings> {
  using R = AppSettings;
  static constexpr std::string_view name = "AppSettings";
  // A new setting should be added without Required if settings texts that lack its key are still
  // to be read.
  static constexpr auto fields = std::make_tuple(
      field("theme", &R::theme, Required), field("locale", &R::locale, Required),
      field("workspacePath", &R::workspacePath, Required),
      field("defaultTimeoutMs", &R::defaultTimeoutMs, Required),
      field("followRedirects", &R::followRedirects, Required),
      field("proxyPort", &R::proxyPort, Required), field("mockPort", &R::mockPort, Required),
      field("proxyExcludeHosts", &R::proxyExcludeHosts));
};

template <>
struct Schema<CollectionRunRequest> {
  using R = CollectionRunRequest;
  static constexpr std::string_view name = "CollectionRunRequest";
  static constexpr auto fields = std::make_tuple(
      field("collectionId", &R::collectionId, Required), field("collectionName", &R::collectionName),
      field("requests", &R::requests), field("selectedRequestIds", &R::selectedRequestIds),
      field("envVariables", &R::envVariables), field("delayMs", &R::delayMs),
      field("stopOnFailure", &R::stopOnFailure), field("persistExtractedVars", &R::persistExtractedVars));
};

template <>
struct Schema<BenchmarkConfig> {
  using R = BenchmarkConfig;
  static constexpr std::string_view name = "BenchmarkConfig";
  static constexpr auto fields = std::make_tuple(
      field("request", &R::request, Required), field("concurrency", &R::concurrency, Required),
      field("totalRequests", &R::totalRequests, Required), field("envVariables", &R::envVariables));
};

template <>
struct Schema<MockRule> {
  using R = MockRule;
  static constexpr std::string_view name = "MockRule";
  // `body` is required, so a rule with no content must say so with an empty string.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id, Required), field("name", &R::name, Required),
      field("method", &R::method, Required), field("path", &R::path, Required),
      field("matchPrefix", &R::matchPrefix), field("status", &R::status, Required),
      field("delayMs", &R::delayMs), field("headers", &R::headers), field("body", &R::body, Required),
      field("enabled", &R::enabled), field("hitCount", &R::hitCount));
};

// Records that are only written: every field in write order.
template <>
struct Schema<AssertionResult> {
  using R = AssertionResult;
  static constexpr std::string_view name = "AssertionResult";
  // The rows leave Need at its default, which has no effect on writing.
  static constexpr auto fields =
      std::make_tuple(field("ruleId", &R::ruleId), field("kind", &R::kind), field("target", &R::target),
                      field("expected", &R::expected), field("actual", &R::actual),
                      field("passed", &R::passed));
};

template <>
struct Schema<ExtractionResult> {
  using R = ExtractionResult;
  static constexpr std::string_view name = "ExtractionResult";
  // `value` and `error` are optionals: their keys are written in every case, with null for an
  // empty one.
  static constexpr auto fields = std::make_tuple(
      field("extractorId", &R::extractorId), field("name", &R::name), field("targetVar", &R::targetVar),
      field("source", &R::source), field("expression", &R::expression), field("value", &R::value),
      field("secret", &R::secret), field("matched", &R::matched), field("error", &R::error));
};

template <>
struct Schema<HttpResponseData> {
  using R = HttpResponseData;
  static constexpr std::string_view name = "HttpResponseData";
  static constexpr auto fields = std::make_tuple(
      field("status", &R::status), field("statusText", &R::statusText),
      field("durationMs", &R::durationMs), field("sizeBytes", &R::sizeBytes),
      field("headers", &R::headers), field("body", &R::body), field("contentType", &R::contentType),
      field("finalUrl", &R::finalUrl), field("assertions", &R::assertions),
      field("extractedVars", &R::extractedVars), field("truncated", &R::truncated));
};

template <>
struct Schema<HistoryEntry> {
  using R = HistoryEntry;
  static constexpr std::string_view name = "HistoryEntry";
  // The request is written through its own table, nested as a full record.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("timestampMs", &R::timestampMs), field("method", &R::method),
      field("url", &R::url), field("status", &R::status), field("durationMs", &R::durationMs),
      field("sizeBytes", &R::sizeBytes), field("request", &R::request));
};

template <>
struct Schema<RunnerProgress> {
  using R = RunnerProgress;
  static constexpr std::string_view name = "RunnerProgress";
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::runId), field("stepIndex", &R::stepIndex), field("totalSteps", &R::totalSteps),
      field("requestName", &R::requestName), field("passed", &R::passed), field("status", &R::status),
      field("durationMs", &R::durationMs));
};

template <>
struct Schema<RunStepResult> {
  using R = RunStepResult;
  static constexpr std::string_view name = "RunStepResult";
  // `status` and `error` may be null; the two lists are written as [] when empty.
  static constexpr auto fields = std::make_tuple(
      field("stepIndex", &R::stepIndex), field("requestId", &R::requestId),
      field("requestName", &R::requestName), field("method", &R::method),
      field("resolvedUrl", &R::resolvedUrl), field("status", &R::status),
      field("statusText", &R::statusText), field("durationMs", &R::durationMs),
      field("sizeBytes", &R::sizeBytes), field("passed", &R::passed), field("error", &R::error),
      field("assertions", &R::assertions), field("extractedVars", &R::extractedVars),
      field("responsePreview", &R::responsePreview));
};

template <>
struct Schema<CollectionRunReport> {
  using R = CollectionRunReport;
  static constexpr std::string_view name = "CollectionRunReport";
  // `finalVars` goes through the EnvVariable table that also reads variables, so what is written
  // here can be read back as input.
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::runId), field("collectionId", &R::collectionId),
      field("collectionName", &R::collectionName), field("cancelled", &R::cancelled),
      field("totalSteps", &R::totalSteps), field("executedSteps", &R::executedSteps),
      field("passedSteps", &R::passedSteps), field("failedSteps", &R::failedSteps),
      field("totalAssertions", &R::totalAssertions), field("passedAssertions", &R::passedAssertions),
      field("totalDurationMs", &R::totalDurationMs), field("steps", &R::steps),
      field("finalVars", &R::finalVars), field("markdownReport", &R::markdownReport),
      field("junitXml", &R::junitXml));
};

template <>
struct Schema<BenchmarkProgress> {
  using R = BenchmarkProgress;
  static constexpr std::string_view name = "BenchmarkProgress";
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::runId), field("completed", &R::completed), field("total", &R::total),
      field("succeeded", &R::succeeded), field("failed", &R::failed), field("elapsedMs", &R::elapsedMs),
      field("currentQps", &R::currentQps));
};

template <>
struct Schema<BenchmarkResult> {
  using R = BenchmarkResult;
  static constexpr std::string_view name = "BenchmarkResult";
  // The histogram takes the CountMap overload, and the doubles go through real(), which writes 12
  // as 12.0 in JSON.
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::runId), field("cancelled", &R::cancelled),
      field("totalRequests", &R::totalRequests), field("completed", &R::completed),
      field("succeeded", &R::succeeded), field("failed", &R::failed), field("elapsedMs", &R::elapsedMs),
      field("qps", &R::qps), field("minMs", &R::minMs), field("avgMs", &R::avgMs),
      field("p50Ms", &R::p50Ms), field("p95Ms", &R::p95Ms), field("p99Ms", &R::p99Ms),
      field("maxMs", &R::maxMs), field("statusHistogram", &R::statusHistogram));
};

template <>
struct Schema<StreamFrame> {
  using R = StreamFrame;
  static constexpr std::string_view name = "StreamFrame";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("sessionId", &R::sessionId), field("protocol", &R::protocol),
      field("direction", &R::direction), field("eventType", &R::eventType), field("payload", &R::payload),
      field("timestampMs", &R::timestampMs));
};

template <>
struct Schema<ProxyEntry> {
  using R = ProxyEntry;
  static constexpr std::string_view name = "ProxyEntry";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("timestampMs", &R::timestampMs), field("method", &R::method),
      field("url", &R::url), field("status", &R::status), field("durationMs", &R::durationMs),
      field("requestHeaders", &R::requestHeaders), field("responseHeaders", &R::responseHeaders),
      field("requestBodyPreview", &R::requestBodyPreview),
      field("responseBodyPreview", &R::responseBodyPreview), field("sizeBytes", &R::sizeBytes));
};

template <>
struct Schema<ProxyStatus> {
  using R = ProxyStatus;
  static constexpr std::string_view name = "ProxyStatus";
  static constexpr auto fields = std::make_tuple(field("running", &R::running), field("port", &R::port),
                                                 field("capturedCount", &R::capturedCount));
};

template <>
struct Schema<MockStatus> {
  using R = MockStatus;
  static constexpr std::string_view name = "MockStatus";
  static constexpr auto fields =
      std::make_tuple(field("running", &R::running), field("port", &R::port), field("rules", &R::rules));
};

template <>
struct Schema<MockHit> {
  using R = MockHit;
  static constexpr std::string_view name = "MockHit";
  static constexpr auto fields = std::make_tuple(field("ruleId", &R::ruleId), field("hitCount", &R::hitCount));
};

template <>
struct Schema<ExportedSpec> {
  using R = ExportedSpec;
  static constexpr std::string_view name = "ExportedSpec";
  // `format` is written as its wire name, so ExportFormat::OpenApi30 becomes "open_api30".
  static constexpr auto fields =
      std::make_tuple(field("format", &R::format), field("suggestedFilename", &R::suggestedFilename),
                      field("mimeType", &R::mimeType), field("content", &R::content));
};

template <>
struct Schema<AppInfo> {
  using R = AppInfo;
  static constexpr std::string_view name = "AppInfo";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("version", &R::version),
                      field("identifier", &R::identifier), field("workspacePath", &R::workspacePath));
};

template <>
struct Schema<SkippedFile> {
  using R = SkippedFile;
  static constexpr std::string_view name = "SkippedFile";
  static constexpr auto fields = std::make_tuple(field("fileName", &R::fileName), field("reason", &R::reason));
};

template <>
struct Schema<WorkspaceInfo> {
  using R = WorkspaceInfo;
  static constexpr std::string_view name = "WorkspaceInfo";
  // `skipped` is written even when no file was left out, so a consumer finds a list each time.
  static constexpr auto fields =
      std::make_tuple(field("workspacePath", &R::workspacePath), field("collections", &R::collections),
                      field("environments", &R::environments), field("skipped", &R::skipped));
};

}  // namespace harbinet::wire

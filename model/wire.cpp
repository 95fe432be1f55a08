/*
 * Turns JSON values into Node trees, reads primitives out of nodes, and words the faults raised on
 * the way. A reader either fills its result or ends in Ctx::fail, which throws a Fault holding the
 * message, the node's mark and the path joined from the segments pushed on the Ctx. node_from_json
 * catches the Fault from its own conversion and returns the message, while format_fault decides
 * how much of the position and path a given source shows.
 */
#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "model/schema.h"
#include "model/text.h"

namespace harbinet::wire {

void Ctx::fail(const Node& at, std::string message) const { fail_at(at.mark, std::move(message)); }

// Joins the segments with dots, except before an index: "servers", "[2]", "name" become
// "servers[2].name". front() needs a non-empty segment, which is why push_key stores an empty key
// as a pair of quotes.
void Ctx::fail_at(Mark at, std::string message) const {
  std::string joined;
  for (const auto& seg : path) {
    if (!joined.empty() && seg.front() != '[') joined.push_back('.');
    joined += seg;
  }
  throw Fault{std::move(message), at, std::move(joined)};
}

void Ctx::push_key(std::string_view k) { path.emplace_back(k.empty() ? std::string("\"\"") : std::string(k)); }

void Ctx::push_index(std::size_t i) { path.push_back("[" + std::to_string(i) + "]"); }

namespace {

// The text of a float as found in a fault: written as the JSON writer writes
// it ("15000.0", "0.5", "1e20").
std::string float_found(double d) {
  // append_f64 writes non-finite values as "null", which would hide what was found, so they are
  // named here first.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string s;
  append_f64(s, d);
  return s;
}

// A text quoted and escaped the way faults show found strings; a long one
// is cut to an excerpt, which ends in "…" inside the quotes.
std::string debug_quoted(std::string_view text) {
  // Cut before escaping, so the limit counts code points of the source text and an escape is not
  // split. `s` views `cut`, which must therefore outlive the loop.
  const std::string cut = excerpt(text);
  const std::string_view s = cut;
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    char32_t cp = next_code_point(s, pos);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(s.substr(start, pos - start));
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace

std::string found_text(const Node& n) {
  switch (n.type) {
    case Node::Type::Null: return "null";
    case Node::Type::Bool: return std::string("boolean `") + (n.boolean ? "true" : "false") + "`";
    case Node::Type::Int: return "integer `" + std::to_string(n.i) + "`";
    case Node::Type::UInt: return "integer `" + std::to_string(n.u) + "`";
    case Node::Type::Float: return "floating point `" + float_found(n.d) + "`";
    case Node::Type::String: return "string " + debug_quoted(n.text);
    case Node::Type::Seq: return "sequence";
    case Node::Type::Map: return "map";
  }
  return "value";
}

// Joins both halves of the message, for example "invalid type: integer `5`, expected a string".
void fail_type(Ctx& ctx, const Node& n, std::string_view expected) {
  ctx.fail(n, "invalid type: " + found_text(n) + ", expected " + std::string(expected));
}

// The wording depends on the count: `a`, then `a` or `b`, then one of `a`, `b`, `c`.
std::string one_of(const std::string_view* names, std::size_t count) {
  std::string out;
  if (count == 1) return "`" + std::string(names[0]) + "`";
  if (count == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

std::string in_sequence_expected(std::size_t read) {
  return read == 1 ? std::string("1 element in sequence") : std::to_string(read) + " elements in sequence";
}

static bool is_scalar(const Node& n) { return n.type != Node::Type::Seq && n.type != Node::Type::Map; }

void read_value(const Node& n, Ctx& ctx, std::string& out) {
  // A YAML scalar of any kind is accepted through its written text, so an unquoted 012 or true
  // reads as "012" or "true". The same number or boolean from JSON is refused.
  if (n.type == Node::Type::String || (n.yaml && is_scalar(n))) {
    out = n.text;
    return;
  }
  fail_type(ctx, n, "a string");
}

void read_value(const Node& n, Ctx& ctx, bool& out) {
  if (n.type == Node::Type::Bool) {
    out = n.boolean;
    return;
  }
  fail_type(ctx, n, "a boolean");
}

template <class U>
static U read_unsigned(const Node& n, Ctx& ctx, std::string_view expected) {
  if (n.type == Node::Type::UInt) {
    // Checked before the cast, which would otherwise wrap: 70000 read as u16 would become 4464.
    // Since fail throws, the cast sees only values that fit.
    if (n.u > std::numeric_limits<U>::max()) {
      ctx.fail(n, "invalid value: integer `" + std::to_string(n.u) + "`, expected " + std::string(expected));
    }
    return static_cast<U>(n.u);
  }
  // Int holds negative numbers only, so this is the right kind with a value out of range; floats,
  // strings and the rest are reported as an invalid type below.
  if (n.type == Node::Type::Int) {
    ctx.fail(n, "invalid value: integer `" + std::to_string(n.i) + "`, expected " + std::string(expected));
  }
  fail_type(ctx, n, expected);
}

void read_value(const Node& n, Ctx& ctx, std::uint16_t& out) { out = read_unsigned<std::uint16_t>(n, ctx, "u16"); }
void read_value(const Node& n, Ctx& ctx, std::uint64_t& out) { out = read_unsigned<std::uint64_t>(n, ctx, "u64"); }

std::string_view read_variant_name(const Node& n, Ctx& ctx) {
  // The result views the node's own text and is valid only as long as the node is alive and
  // unchanged.
  if (n.type == Node::Type::String || (n.yaml && is_scalar(n))) return n.text;
  fail_type(ctx, n, "variant identifier");
}

void write_value(Sink& s, const CountMap& v) {
  s.begin_record();
  for (const auto& [k, count] : v) {
    s.key(k);
    s.uint(count);
  }
  s.end_record();
}

namespace {

Node convert(const nlohmann::json& v, std::size_t depth) {
  // The root has depth 0, so a value at depth 128 still passes and one at 129 is refused before
  // the recursion goes further.
  if (depth > kMaxDepth) throw Fault{"recursion limit exceeded", {}, {}};
  Node n;
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      n.type = Node::Type::Null;
      break;
    case nlohmann::json::value_t::boolean:
      n.type = Node::Type::Bool;
      n.boolean = v.get<bool>();
      break;
    case nlohmann::json::value_t::number_integer: {
      auto x = v.get<std::int64_t>();
      // nlohmann::json can store a non-negative number as signed, for instance one built from a
      // C++ int. Moving it to UInt keeps Int for negatives; without this, read_unsigned would
      // reject a plain 5.
      if (x < 0) {
        n.type = Node::Type::Int;
        n.i = x;
      } else {
        n.type = Node::Type::UInt;
        n.u = static_cast<std::uint64_t>(x);
      }
      break;
    }
    case nlohmann::json::value_t::number_unsigned:
      n.type = Node::Type::UInt;
      n.u = v.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      n.type = Node::Type::Float;
      n.d = v.get<double>();
      break;
    case nlohmann::json::value_t::string:
      n.type = Node::Type::String;
      n.text = v.get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::binary:
      // Binary data has no counterpart in Node and becomes a sequence without items.
      n.type = Node::Type::Seq;
      break;
    case nlohmann::json::value_t::array:
      n.type = Node::Type::Seq;
      n.items.reserve(v.size());
      for (const auto& item : v) n.items.push_back(convert(item, depth + 1));
      break;
    case nlohmann::json::value_t::object:
      n.type = Node::Type::Map;
      n.members.reserve(v.size());
      // nlohmann::json keeps its objects sorted by key, so the members arrive in that order. Their
      // key marks stay 0, meaning unknown.
      for (auto it = v.begin(); it != v.end(); ++it) {
        n.members.push_back(Node::Member{it.key(), {}, convert(it.value(), depth + 1)});
      }
      break;
  }
  return n;
}

std::string position_suffix(Mark m) {
  if (m.line == 0) return {};
  return " at line " + std::to_string(m.line) + " column " + std::to_string(m.column);
}

}  // namespace

Result<Node, std::string> node_from_json(const nlohmann::json& value) {
  try {
    return convert(value, 0);
  } catch (const Fault& f) {
    // The message is enough here, because convert throws with an empty mark and path.
    return unexpected(f.message);
  }
}

// Shared by the explicit instantiations in wire_instances.cpp.
std::string format_fault(const Fault& f, Source source) {
  switch (source) {
    case Source::JsonValue: return f.message;
    case Source::JsonText: return f.message + position_suffix(f.mark);
    case Source::Yaml:
      return (f.path.empty() ? std::string() : f.path + ": ") + f.message + position_suffix(f.mark);
  }
  return f.message;
}

}  // namespace harbinet::wire

// The YAML source parser: one document into a Node tree, on libyaml's event
// API, with aliases expanded under limits on copied nodes and nesting.
#include <locale.h>
#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "model/text.h"
#include "model/wire.h"
#include "model/yaml_scalar.h"

namespace harbinet::wire {
namespace {

// Parses one YAML document into a Node tree, and converts such a tree to a JSON value. Loader::run
// pulls libyaml events in a loop: a scalar or alias yields a finished node at once, while a
// collection's start pushes a Frame that its end pops. Each finished node goes through complete,
// which records it under its anchor and attaches it to the innermost open frame, or makes it the
// root. Frames also add up nodes, text bytes and height, so an alias can be checked against the
// limits before its tree is copied.
constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

// Saturates instead of wrapping, so a position too large for 32 bits shows as the maximum, not as
// a small wrong number.
std::uint32_t clamp32(std::size_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

// libyaml counts lines and columns from 0, a Mark from 1.
Mark mark_of(const yaml_mark_t& m) { return {clamp32(m.line + 1), clamp32(m.column + 1)}; }

std::string at_text(Mark m) {
  return " at line " + std::to_string(m.line) + " column " + std::to_string(m.column);
}

// Plain strtod follows the process locale; under one with a decimal comma, "1.5" would stop at the
// dot and give 1. The C locale object is created on the first call and kept for the rest of the
// process.
double c_strtod(const std::string& s) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(s.c_str(), nullptr, c_locale);
}

// Expects a character already known to be a hex digit: whatever is not 0-9 or a-f is treated as
// A-F.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Digits in base 8 or 16 (already checked); too big for 64 bits gives Float.
void resolve_radix(Node& n, std::string_view digits, unsigned base) {
  std::uint64_t v = 0;
  double d = 0.0;
  bool overflow = false;
  for (char c : digits) {
    const auto dv = static_cast<unsigned>(digit_value(c));
    // The double is built alongside the integer because v is useless once it has wrapped. 0x1
    // followed by sixteen zeros sets the overflow flag on its last digit and gives
    // 18446744073709551616.0.
    d = d * base + dv;
    if (v > (std::numeric_limits<std::uint64_t>::max() - dv) / base) overflow = true;
    v = v * base + dv;
  }
  if (overflow) {
    n.type = Node::Type::Float;
    n.d = d;
  } else {
    n.type = Node::Type::UInt;
    n.u = v;
  }
}

// Relies on core_kind having accepted the text, so there is at least one digit and no sign before
// 0o or 0x. Values from zero up become UInt, negative ones Int, and those that fit neither become
// Float.
void resolve_int(Node& n) {
  std::string_view s = n.text;
  if (s.starts_with("0o")) return resolve_radix(n, s.substr(2), 8);
  if (s.starts_with("0x")) return resolve_radix(n, s.substr(2), 16);
  bool negative = false;
  std::string_view digits = s;
  if (s.front() == '-' || s.front() == '+') {
    negative = s.front() == '-';
    digits = s.substr(1);
  }
  std::uint64_t mag = 0;
  for (char c : digits) {
    const auto dv = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since mag * 10 + dv would wrap silently. The double is then read
    // from the whole text, sign included.
    if (mag > (std::numeric_limits<std::uint64_t>::max() - dv) / 10) {
      n.type = Node::Type::Float;
      n.d = c_strtod(n.text);
      return;
    }
    mag = mag * 10 + dv;
  }
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  // -0 comes here too and becomes an unsigned 0.
  if (!negative || mag == 0) {
    n.type = Node::Type::UInt;
    n.u = mag;
  } else if (mag <= kMinMagnitude) {
    n.type = Node::Type::Int;
    // The magnitude 9223372036854775808 has no positive int64_t counterpart to negate, so the
    // minimum is named directly. One more, -9223372036854775809, goes to the Float branch.
    n.i = mag == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(mag);
  } else {
    n.type = Node::Type::Float;
    n.d = -static_cast<double>(mag);
  }
}

// The infinity and NaN words are matched by hand because strtod does not know the YAML spellings
// with a leading dot.
void resolve_float(Node& n) {
  n.type = Node::Type::Float;
  std::string_view s = n.text;
  const bool negative = s.front() == '-';
  std::string_view body = (s.front() == '-' || s.front() == '+') ? s.substr(1) : s;
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    n.d = negative ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
  } else if (body == ".nan" || body == ".NaN" || body == ".NAN") {
    n.d = std::numeric_limits<double>::quiet_NaN();
  } else {
    n.d = c_strtod(n.text);
  }
}

// A plain scalar's kind under the YAML 1.2 core schema.
void resolve_plain(Node& n) {
  // A plain scalar with no text, as after a bare "key:", is null, and the empty flag tells it from
  // a written null or ~.
  if (n.text.empty()) {
    n.type = Node::Type::Null;
    n.empty = true;
    return;
  }
  switch (yaml_scalar::core_kind(n.text)) {
    case yaml_scalar::Kind::Null: n.type = Node::Type::Null; break;
    case yaml_scalar::Kind::Bool:
      n.type = Node::Type::Bool;
      n.boolean = n.text.front() == 't' || n.text.front() == 'T';
      break;
    case yaml_scalar::Kind::Int: resolve_int(n); break;
    case yaml_scalar::Kind::Float: resolve_float(n); break;
    case yaml_scalar::Kind::String: n.type = Node::Type::String; break;
  }
}

// A tag or anchor that is absent is a null pointer in libyaml and becomes an empty view. The view
// points into the event's memory, so it must not outlive the event.
std::string_view c_text(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// libyaml's own fault text: the problem, where it was found, and the context
// (the construct being parsed) with its start when that is elsewhere.
std::string syntax_fault(const yaml_parser_t& p, std::string_view text) {
  std::string out = p.problem ? p.problem : "unknown YAML error";
  Mark problem;
  if (p.error == YAML_READER_ERROR) {
    // The reader reports a byte offset; count lines and characters up to it.
    const std::size_t end = std::min(p.problem_offset, text.size());
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < end; ++i) {
      // UTF-8 continuation bytes have the form 10xxxxxx and do not move the column, so a two-byte
      // character counts once.
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column;
      }
    }
    problem = {clamp32(line), clamp32(column)};
  } else {
    problem = mark_of(p.problem_mark);
  }
  out += at_text(problem);
  if (p.context) {
    out += ", ";
    out += p.context;
    const Mark context = mark_of(p.context_mark);
    if (context.line != problem.line || context.column != problem.column) out += at_text(context);
  }
  return out;
}

// Holds the state of one parse. libyaml reads from the caller's buffer without copying it, so the
// text must outlive the Loader. Call run once: it uses up the parser's input and moves the root
// out.
class Loader {
 public:
  explicit Loader(std::string_view text) : text_(text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~Loader() { yaml_parser_delete(&parser_); }
  // The destructor frees the parser's buffers, so a copied Loader would free them twice.
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  Result<Node, std::string> run();

 private:
  struct Anchored {
    Node node;
    std::size_t nodes = 0;   // nodes in the tree, keys included
    std::size_t height = 0;  // nesting levels below the node itself
    std::size_t bytes = 0;   // scalar text held in the tree, keys included
  };
  struct Frame {
    Node node;
    std::string anchor;
    std::size_t nodes = 1;
    // A collection counts its own level: [a] has height 1 and [[a]] has height 2, while a scalar
    // has 0.
    std::size_t height = 1;
    std::size_t bytes = 0;
    // Matters for mappings only: true while the next finished node will be a key, false while it
    // will be the value for `key`.
    bool want_key = true;
    std::string key;
    Mark key_mark;
  };
  // Frees the libyaml event at the end of each loop pass, early returns included.
  struct Event {
    yaml_event_t e{};
    ~Event() { yaml_event_delete(&e); }
  };

  // Hands a finished node to its parent (or makes it the document).
  void complete(Node n, std::string_view anchor, std::size_t nodes, std::size_t height,
                std::size_t bytes);
  std::optional<std::string> on_scalar(const yaml_event_t& e);
  std::optional<std::string> on_start(const yaml_event_t& e, Node::Type type,
                                      const yaml_char_t* anchor);
  std::optional<std::string> on_alias(const yaml_event_t& e);

  std::string_view text_;
  yaml_parser_t parser_;
  std::vector<Frame> stack_;
  std::optional<Node> root_;
  std::unordered_map<std::string, Anchored> anchors_;
  // Totals over the whole document, never reset, so many small aliases are bounded just as one
  // large alias is.
  std::size_t alias_nodes_ = 0;
  std::size_t alias_bytes_ = 0;
};

void Loader::complete(Node n, std::string_view anchor, std::size_t nodes, std::size_t height,
                      std::size_t bytes) {
  // Stores a copy, because the node itself moves on to its parent. An anchor name used again
  // replaces the earlier tree; aliases expanded before that keep what they copied.
  if (!anchor.empty()) anchors_.insert_or_assign(std::string(anchor), Anchored{n, nodes, height, bytes});
  if (stack_.empty()) {
    root_ = std::move(n);
    return;
  }
  Frame& parent = stack_.back();
  // Keys pass through here as well and are counted. For {a: [b, c]} the list ends with 3 nodes and
  // height 1, and the mapping with 1 + 1 + 3 = 5 nodes and height 2.
  parent.nodes += nodes;
  parent.bytes += bytes;
  parent.height = std::max(parent.height, height + 1);
  if (parent.node.type == Node::Type::Seq) {
    parent.node.items.push_back(std::move(n));
  } else if (parent.want_key) {
    // Only a scalar key can name a field; any other key gets no text.
    const bool scalar = n.type != Node::Type::Seq && n.type != Node::Type::Map;
    parent.key = scalar ? std::move(n.text) : std::string();
    parent.key_mark = n.mark;
    parent.want_key = false;
  } else {
    parent.node.members.push_back({std::move(parent.key), parent.key_mark, std::move(n)});
    parent.key.clear();
    parent.want_key = true;
  }
}

std::optional<std::string> Loader::on_scalar(const yaml_event_t& e) {
  const auto& s = e.data.scalar;
  Node n;
  n.yaml = true;
  n.mark = mark_of(e.start_mark);
  // Copying by length keeps NUL characters, which a double-quoted scalar can hold through an
  // escape.
  n.text.assign(reinterpret_cast<const char*>(s.value), s.length);
  const std::string_view tag = c_text(s.tag);
  // Either tag keeps an unquoted 123 as text. Other tags have no effect: the quoting style and the
  // text decide.
  if (tag == kStrTag || tag == "!") {
    n.type = Node::Type::String;
  } else if (s.style == YAML_PLAIN_SCALAR_STYLE) {
    n.plain = true;
    resolve_plain(n);
  } else {
    n.type = Node::Type::String;
  }
  // Measured before the move below, which may empty the text.
  const std::size_t bytes = n.text.size();
  complete(std::move(n), c_text(s.anchor), 1, 0, bytes);
  return std::nullopt;
}

std::optional<std::string> Loader::on_start(const yaml_event_t& e, Node::Type type,
                                            const yaml_char_t* anchor) {
  // The stack holds the collections already open, so exactly kMaxDepth levels are accepted.
  if (stack_.size() + 1 > kMaxDepth) {
    return "recursion limit exceeded: more than " + std::to_string(kMaxDepth) +
           " nested collections" + at_text(mark_of(e.start_mark));
  }
  Frame f;
  f.node.type = type;
  f.node.yaml = true;
  f.node.mark = mark_of(e.start_mark);
  // The name is copied because this event is freed long before the collection ends and complete
  // needs it.
  f.anchor = std::string(c_text(anchor));
  stack_.push_back(std::move(f));
  return std::nullopt;
}

std::optional<std::string> Loader::on_alias(const yaml_event_t& e) {
  const Mark at = mark_of(e.start_mark);
  const std::string name(c_text(e.data.alias.anchor));
  auto it = anchors_.find(name);
  // A collection is recorded only when it ends, so an alias inside it cannot refer to the
  // collection itself, and no cycle can form.
  if (it == anchors_.end()) return "unknown anchor `" + excerpt(name) + "`" + at_text(at);
  const Anchored& a = it->second;
  // With 3 collections open, an alias to [[a]] would reach level 5.
  if (stack_.size() + a.height > kMaxDepth) {
    return "recursion limit exceeded: more than " + std::to_string(kMaxDepth) +
           " nested collections through an alias" + at_text(at);
  }
  // Counted before the copy, so a tree that breaks the limit is never copied. Nested aliases count
  // in full: a list of ten aliases to a 10-node tree has 101 nodes, and each alias to that list
  // adds 101.
  alias_nodes_ += a.nodes;
  if (alias_nodes_ > kMaxYamlAliasNodes) {
    return "alias limit exceeded: more than " + std::to_string(kMaxYamlAliasNodes) +
           " nodes copied through aliases" + at_text(at);
  }
  // Few nodes can still hold a lot of text: bound the bytes copied too.
  alias_bytes_ += a.bytes;
  if (alias_bytes_ > kMaxYamlAliasBytes) {
    return "alias limit exceeded: more than " + std::to_string(kMaxYamlAliasBytes) +
           " bytes of text copied through aliases" + at_text(at);
  }
  Node copy = a.node;
  // Only the top node is marked with the alias position; the nodes below it keep their positions
  // under the anchor.
  copy.mark = at;
  complete(std::move(copy), {}, a.nodes, a.height, a.bytes);
  return std::nullopt;
}

Result<Node, std::string> Loader::run() {
  int documents = 0;
  for (;;) {
    Event ev;
    if (!yaml_parser_parse(&parser_, &ev.e)) return unexpected(syntax_fault(parser_, text_));
    std::optional<std::string> fault;
    switch (ev.e.type) {
      case YAML_STREAM_END_EVENT: {
        if (root_) return std::move(*root_);
        Node empty;
        empty.yaml = true;
        empty.plain = true;
        empty.empty = true;
        empty.mark = {1, 1};
        return empty;
      }
      case YAML_DOCUMENT_START_EVENT:
        // A second document is refused at its start, even though the first has already been read
        // in full.
        if (++documents > 1) {
          return unexpected(std::string(
              "deserializing from YAML containing more than one document is not supported"));
        }
        break;
      case YAML_SCALAR_EVENT: fault = on_scalar(ev.e); break;
      case YAML_SEQUENCE_START_EVENT:
        fault = on_start(ev.e, Node::Type::Seq, ev.e.data.sequence_start.anchor);
        break;
      case YAML_MAPPING_START_EVENT:
        fault = on_start(ev.e, Node::Type::Map, ev.e.data.mapping_start.anchor);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        // The frame must leave the stack before complete runs, or the finished collection would be
        // attached to itself instead of its parent.
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        complete(std::move(f.node), f.anchor, f.nodes, f.height, f.bytes);
        break;
      }
      case YAML_ALIAS_EVENT: fault = on_alias(ev.e); break;
      default: break;
    }
    if (fault) return unexpected(std::move(*fault));
  }
}

// `depth`: the collections around `n`.
Result<nlohmann::json, std::string> to_json_value(const Node& n, std::size_t depth) {
  // The root is called with depth 0, so kMaxDepth nested collections pass and one more fails. This
  // also bounds the recursion of this function.
  if ((n.type == Node::Type::Seq || n.type == Node::Type::Map) && depth + 1 > kMaxDepth) {
    return unexpected("recursion limit exceeded: more than " + std::to_string(kMaxDepth) +
                      " nested collections");
  }
  switch (n.type) {
    case Node::Type::Null: return nlohmann::json(nullptr);
    case Node::Type::Bool: return nlohmann::json(n.boolean);
    case Node::Type::Int: return nlohmann::json(n.i);
    case Node::Type::UInt: return nlohmann::json(n.u);
    // JSON has no infinities or NaN; they become null.
    case Node::Type::Float:
      return std::isfinite(n.d) ? nlohmann::json(n.d) : nlohmann::json(nullptr);
    case Node::Type::String: return nlohmann::json(n.text);
    case Node::Type::Seq: {
      nlohmann::json out = nlohmann::json::array();
      for (const Node& item : n.items) {
        auto v = to_json_value(item, depth + 1);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return out;
    }
    case Node::Type::Map: {
      nlohmann::json out = nlohmann::json::object();
      for (const Node::Member& m : n.members) {
        auto v = to_json_value(m.value, depth + 1);
        if (!v) return v;
        out[m.key] = std::move(*v);  // a repeated key: the later one wins
      }
      return out;
    }
  }
  return nlohmann::json(nullptr);
}

}  // namespace

Result<Node, std::string> parse_yaml(std::string_view text) {
  Loader loader(text);
  return loader.run();
}

Result<nlohmann::json, std::string> json_from_yaml(const Node& node) {
  return to_json_value(node, 0);
}

}  // namespace harbinet::wire

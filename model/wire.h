#pragma once
// The one wire form of every record: readers from a JSON value (command
// arguments), from JSON text (the settings file) and from YAML (workspace
// files), and writers to compact JSON, indented JSON and YAML.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/result.h"

namespace harbinet::wire {

// A position in a source text, both counted from 1; 0 means unknown.
struct Mark {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// A decoded value from any source, members kept in source order.
struct Node {
  enum class Type : std::uint8_t { Null, Bool, Int, UInt, Float, String, Seq, Map };
  struct Member;

  Type type = Type::Null;
  // YAML scalars keep their text as written in `text`; `plain` tells an
  // unquoted scalar, whose `type` is then its resolved kind (Null for "~",
  // "null" and the empty node; String for ordinary words). `empty` marks a
  // node with no text at all (after a bare key, or a bare "-").
  bool yaml = false;
  bool plain = false;
  bool empty = false;
  bool boolean = false;
  std::int64_t i = 0;       // Int: negative integers
  std::uint64_t u = 0;      // UInt: non-negative integers
  double d = 0.0;           // Float
  std::string text;         // String, and the written text of every YAML scalar
  std::vector<Node> items;  // Seq
  std::vector<Member> members;  // Map
  // YAML: where the node starts. JSON text: where the reader stopped after
  // the value (the last byte consumed).
  Mark mark;
};

struct Node::Member {
  std::string key;
  Mark key_mark;
  Node value;
};

// Limits for outside documents, so that no file exhausts memory or the stack.
inline constexpr std::size_t kMaxDepth = 128;
inline constexpr std::size_t kMaxYamlAliasNodes = 100000;
inline constexpr std::size_t kMaxYamlAliasBytes = 16 * 1024 * 1024;

// Source parsers. Syntax faults are the parser's own texts, with position.
Result<Node, std::string> parse_json_text(std::string_view text);
Result<Node, std::string> parse_yaml(std::string_view text);
// A generic JSON value as a Node (no positions).
Result<Node, std::string> node_from_json(const nlohmann::json& value);
// A YAML node as a generic JSON value (imported documents), YAML 1.2 core
// schema: plain scalars by their resolved kind, every other scalar a string,
// mapping keys as text with a repeated key keeping its last value.
Result<nlohmann::json, std::string> json_from_yaml(const Node& node);

// The receiving side of every writer.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void begin_record() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_record() = 0;
  virtual void begin_list(std::size_t size) = 0;
  virtual void end_list() = 0;
  virtual void text(std::string_view s) = 0;
  virtual void flag(bool b) = 0;
  virtual void uint(std::uint64_t v) = 0;
  virtual void real(double v) = 0;
  virtual void null() = 0;
};

// Appends the shortest decimal text that reads back as `v`; "0.0", "12.0",
// "1e16", "1.5e-7"; non-finite values as "null".
void append_f64(std::string& out, double v);
// Appends `s` as a JSON string (invalid UTF-8 becomes U+FFFD).
void append_json_string(std::string& out, std::string_view s);

// Record readers and writers; defined for every record, list of records and
// primitive that travels (see wire_instances.cpp).
template <class T>
Result<T, std::string> read_json_value(const nlohmann::json& value);
template <class T>
Result<T, std::string> read_json_text(std::string_view text);
template <class T>
Result<T, std::string> read_yaml(std::string_view text);

template <class T>
void write(Sink& sink, const T& value);
template <class T>
std::string to_json(const T& value);

// Texts left out of a compact JSON text (to_json_split): each text value
// of at least `from` bytes is written as the JSON string marker + its index
// ("0", "1", ...) and kept in `texts` instead, in valid UTF-8 and in the
// order written. Keys are never left out. A shell can then hand the long
// texts to its page as they are, without escaping and parsing them.
// With `borrow`, a valid text is not copied: `views` points into the value
// written, which must then outlive every use of the views (a shell that
// writes the answer out at once); only repaired texts are kept, in `repaired`.
struct LongTexts {
  std::size_t from = 0;
  std::string marker;
  std::vector<std::string> texts;
  bool borrow = false;
  std::vector<std::string_view> views;
  std::deque<std::string> repaired;

  std::size_t count() const { return borrow ? views.size() : texts.size(); }
  std::string_view at(std::size_t i) const { return borrow ? views[i] : std::string_view(texts[i]); }
};
// With no text left out, the same text as to_json.
template <class T>
std::string to_json_split(const T& value, LongTexts& long_texts);
template <class T>
std::string to_json_pretty(const T& value);
template <class T>
std::string to_yaml(const T& value);

}  // namespace harbinet::wire

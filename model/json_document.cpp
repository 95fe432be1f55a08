/*
 * Parses JSON text into nlohmann documents under a nesting cap and writes such documents back as
 * compact text. For reading, nlohmann's SAX parser feeds a builder that assembles the tree and can
 * stop the parse; parse_document then turns the outcome into a document or a fault. For writing,
 * an explicit stack of iterators walks the tree and hands strings and floats to the wire writer.
 * The public functions instantiate these templates for sorted members or for members in written
 * order, and the GraphQL pair uses the ordered kind.
 */
#include "model/json_document.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/text.h"
#include "model/wire.h"

namespace harbinet {
namespace {

// Builds the document from parser events and stops the parse as soon as an
// array or object would open deeper than the cap. The parser keeps its own
// stack, so nothing here grows the call stack with the input. `Json` is
// nlohmann::json (members by key) or nlohmann::ordered_json (members as
// written).
template <typename Json>
class CappedBuilder final : public nlohmann::json_sax<Json> {
  using json = Json;
  using Base = nlohmann::json_sax<Json>;

 public:
  using typename Base::binary_t;
  using typename Base::number_float_t;
  using typename Base::number_integer_t;
  using typename Base::number_unsigned_t;
  using typename Base::string_t;

  // Only a reference is kept, so `root` must outlive the builder; `open_` will hold pointers into
  // it.
  CappedBuilder(json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  // The number's source text is dropped and the double alone is kept, so 1.10 is written back as
  // 1.1.
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  // Binary values come from nlohmann's binary formats, not from JSON text.
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(json::object()); }
  // The key waits here until place() stores its value. A nested object may overwrite it, because
  // the slot for that object was already taken when it opened.
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  // Returning false ends the parse without an exception; the kept text becomes the fault's
  // message.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntax_ = e.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& syntax() const { return syntax_; }

 private:
  // Moves the value to where it belongs and returns its address, which open() needs. That is the
  // root when nothing is open, the end of the innermost array, or the slot of the pending key.
  json* place(json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& top = *open_.back();
    if (top.is_array()) {
      auto& items = top.template get_ref<typename json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    // A repeated key: the last value wins, in the first one's place.
    json& slot = top.template get_ref<typename json::object_t&>()[key_];
    // The earlier value is replaced as a whole, not merged: {"a":{"x":1},"a":2} gives {"a":2}.
    slot = std::move(v);
    return &slot;
  }
  bool put(json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(json&& container) {
    // Tested before the push, so with a cap of 2 `[[1]]` passes (sizes 0 and 1) and a third
    // bracket is refused. Scalars go through put() and add no depth.
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    // Only the innermost open container grows, so the pointers stay valid.
    open_.push_back(place(std::move(container)));
    return true;
  }
  // The parser ends only containers it has started, so `open_` is not empty here.
  bool close() {
    open_.pop_back();
    return true;
  }

  json& root_;
  std::size_t max_depth_;
  std::vector<json*> open_;
  std::string key_;
  bool too_deep_ = false;
  std::string syntax_;
};

template <typename Json>
Result<Json, JsonDocumentFault> parse_document(std::string_view text, std::size_t max_depth) {
  Json root;
  CappedBuilder<Json> builder(root, max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& e) {
    // Syntax errors normally arrive through parse_error(); a library exception that still escapes
    // becomes a plain fault as well.
    return unexpected(JsonDocumentFault{false, e.what()});
  }
  if (ok) return root;
  // Asked first, because a stop by the cap leaves syntax() empty and would otherwise be reported
  // as "invalid JSON".
  if (builder.too_deep()) {
    return unexpected(JsonDocumentFault{
        true, "recursion limit exceeded: more than " + std::to_string(max_depth) +
                  " nested arrays and objects"});
  }
  return unexpected(JsonDocumentFault{false, builder.syntax().empty() ? "invalid JSON" : builder.syntax()});
}

template <typename Json>
void append_scalar(std::string& out, const Json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    // Integers keep their own 64-bit types and never pass through a double, so
    // 18446744073709551615 comes back digit for digit.
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      wire::append_f64(out, v.template get<double>());
      break;
    case nlohmann::json::value_t::string:
      wire::append_json_string(out, v.template get_ref<const std::string&>());
      break;
    default:
      out += "null";
      break;
  }
}

template <typename Json>
bool append_compact_within(std::string& out, const Json& value, std::size_t limit) {
  struct Frame {
    const Json* container;
    typename Json::const_iterator next;
  };
  // The frames point into `value`, which must not change during the walk.
  std::vector<Frame> open;
  auto enter = [&](const Json& v) {
    if (v.is_object()) {
      out += '{';
      open.push_back({&v, v.cbegin()});
    } else if (v.is_array()) {
      out += '[';
      open.push_back({&v, v.cbegin()});
    } else {
      append_scalar(out, v);
    }
  };
  enter(value);
  while (!open.empty()) {
    // Measures the whole of `out`, including text that was there before the call. One check per
    // step lets at most one key and one child slip past the limit.
    if (out.size() > limit) return false;
    Frame& f = open.back();
    const bool object = f.container->is_object();
    if (f.next == f.container->cend()) {
      out += object ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (f.next != f.container->cbegin()) out += ',';
    if (object) {
      wire::append_json_string(out, f.next.key());
      out += ':';
    }
    const Json& child = *f.next;
    // Advanced before enter(), so that this container goes on with its next member once the child
    // is closed.
    ++f.next;
    enter(child);  // may grow `open`; `f` is not used after this
  }
  // Judges what the loop did not: a scalar root, or the last closing bracket.
  return out.size() <= limit;
}

}  // namespace

Result<nlohmann::json, JsonDocumentFault> parse_json_document(std::string_view text, std::size_t max_depth) {
  return parse_document<nlohmann::json>(text, max_depth);
}

Result<nlohmann::ordered_json, JsonDocumentFault> parse_ordered_json_document(std::string_view text,
                                                                              std::size_t max_depth) {
  return parse_document<nlohmann::ordered_json>(text, max_depth);
}

Result<nlohmann::ordered_json, JsonDocumentFault> read_graphql_variables(std::string_view text) {
  if (is_blank(text)) return nlohmann::ordered_json::object();
  // The parser itself would skip the mark and accept the text, so it has to be refused beforehand.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return unexpected(JsonDocumentFault{false, "unexpected byte order mark at line 1, column 1"});
  }
  return parse_ordered_json_document(text, kMaxJsonDepth);
}

// A query `{a}` with an empty object gives {"query":"{a}","variables":{}}.
std::string graphql_body_text(std::string_view query, const nlohmann::ordered_json& variables) {
  std::string out = "{\"query\":";
  wire::append_json_string(out, query);
  out += ",\"variables\":";
  append_json_compact(out, variables);
  out += '}';
  return out;
}

// npos is the largest size there is, so the limit cannot be passed and the answer can be ignored.
void append_json_compact(std::string& out, const nlohmann::json& value) {
  (void)append_compact_within(out, value, std::string::npos);
}

void append_json_compact(std::string& out, const nlohmann::ordered_json& value) {
  (void)append_compact_within(out, value, std::string::npos);
}

bool append_json_compact_within(std::string& out, const nlohmann::json& value, std::size_t limit) {
  return append_compact_within(out, value, limit);
}

}  // namespace harbinet

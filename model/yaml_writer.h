#pragma once
// The YAML record writer (workspace files): block mappings and block
// sequences, two spaces per level, texts plain where a reader of either YAML
// 1.2 (core schema) or YAML 1.1 takes them back as the same text, quoted or
// as a literal block otherwise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/wire.h"

namespace harbinet::wire {

class YamlSink : public Sink {
 public:
  explicit YamlSink(std::string& out) : out_(out) {}
  void begin_record() override;
  void key(std::string_view k) override;
  void end_record() override;
  void begin_list(std::size_t size) override;
  void end_list() override;
  void text(std::string_view s) override;
  void flag(bool b) override;
  void uint(std::uint64_t v) override;
  void real(double v) override;
  void null() override;
  // A number scalar written exactly as given ("-12", "1.5", "1.0e+16"); the
  // caller makes sure the text reads back as a number.
  void number(std::string_view written);

 private:
  // Where the next value goes: the document root, after "key:" or after
  // "- "; `slot_indent_` is the column of that key or dash.
  enum class Slot : std::uint8_t { Root, AfterKey, AfterDash };
  struct Frame {
    bool record = false;
    bool first = true;         // no key or item written yet
    Slot opened = Slot::Root;  // where the record or list itself stands
    std::size_t indent = 0;    // column of its keys (record) or dashes (list)
  };

  // Writes what precedes a value in a list (the dash) and sets the slot.
  void begin_value();
  // Positions the output for the next key or dash of `f`.
  void entry_start(Frame& f);
  // Writes "{}" or "[]" for a record or list that got no entries.
  void empty_collection(const Frame& f, std::string_view written);
  // Writes a scalar's text in the current slot and ends its line.
  void scalar(std::string_view written);

  std::string& out_;
  Slot slot_ = Slot::Root;
  std::size_t slot_indent_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace harbinet::wire

#pragma once
// The JSON record writer: compact (command results, channel messages,
// events) or indented by two spaces (the settings file).
#include <string>
#include <vector>

#include "model/wire.h"

namespace harbinet::wire {

class JsonSink : public Sink {
 public:
  // With `long_texts`, long text values are left out (see to_json_split).
  JsonSink(std::string& out, bool indented, LongTexts* long_texts = nullptr)
      : out_(out), indented_(indented), long_texts_(long_texts) {}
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

 private:
  struct Frame {
    bool first = true;
    bool object = false;
  };
  void before_value();
  void newline_indent(std::size_t level);
  void close(char c);

  std::string& out_;
  bool indented_;
  LongTexts* long_texts_;
  bool after_key_ = false;
  std::vector<Frame> stack_;
};

}  // namespace harbinet::wire

#include "src/commands/call.h"

#include <utility>

namespace harbinet {

std::string join_long_texts(std::string_view json, const wire::LongTexts& texts) {
  std::size_t size = json.size();
  for (std::size_t i = 0; i < texts.count(); ++i) size += texts.at(i).size() + texts.at(i).size() / 8 + 2;
  std::string out;
  out.reserve(size);
  std::size_t from = 0;
  for (std::size_t i = 0; i < texts.count(); ++i) {
    // The markers are written in index order, each once; the random part
    // of the marker keeps them apart from any text of the record.
    std::string written;
    wire::append_json_string(written, texts.marker + std::to_string(i));
    const std::size_t at = json.find(written, from);
    if (at == std::string_view::npos) continue;
    out.append(json.substr(from, at - from));
    wire::append_json_string(out, texts.at(i));
    from = at + written.size();
  }
  out.append(json.substr(from));
  return out;
}

void Call::deliver_split(std::string json, wire::LongTexts texts) noexcept {
  try {
    deliver(true, join_long_texts(json, texts));
  } catch (...) {
    deliver(false, "\"the answer could not be written\"");
  }
}

}  // namespace harbinet

/*
 * Puts the long texts of a split answer back into its JSON. One forward walk cuts the JSON at the
 * markers, and joining escapes each text into its gap. Delivery by default uses that joined text.
 */
#include "src/commands/call.h"

#include <functional>
#include <utility>

namespace harbinet {

void walk_long_texts(std::string_view json, const wire::LongTexts& texts,
                     const std::function<void(std::string_view)>& json_piece,
                     const std::function<void(std::string_view)>& long_text) {
  std::size_t from = 0;
  std::string written;
  for (std::size_t i = 0; i < texts.count(); ++i) {
    // The markers are written in index order, each once; the random part
    // of the marker keeps them apart from any text of the record.
    written.clear();
    // The closing quote is part of the search, so index 1 cannot match inside index 10.
    wire::append_json_string(written, texts.marker + std::to_string(i));
    const std::size_t at = json.find(written, from);
    if (at == std::string_view::npos) continue;
    json_piece(json.substr(from, at - from));
    long_text(texts.at(i));
    from = at + written.size();
  }
  json_piece(json.substr(from));
}

std::string join_long_texts(std::string_view json, const wire::LongTexts& texts) {
  std::size_t size = json.size();
  // Only an estimate: 800 bytes reserve 902, for quotes and some escapes.
  for (std::size_t i = 0; i < texts.count(); ++i) size += texts.at(i).size() + texts.at(i).size() / 8 + 2;
  std::string out;
  out.reserve(size);
  walk_long_texts(
      json, texts, [&](std::string_view piece) { out.append(piece); },
      [&](std::string_view text) { wire::append_json_string(out, text); });
  return out;
}

void Call::deliver_split(std::string json, wire::LongTexts texts) noexcept {
  try {
    deliver(true, join_long_texts(json, texts));
  } catch (...) {
    // The call already counts as answered, so reject() would be ignored here.
    deliver(false, "\"the answer could not be written\"");
  }
}

}  // namespace harbinet

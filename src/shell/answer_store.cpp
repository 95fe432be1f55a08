#include "src/shell/answer_store.h"

#include <utility>

#include "src/shell/bridge.h"
#include "src/shell/config.h"
#include "src/shell/navigation.h"

namespace harbinet::shell {

std::string AnswerStore::put(PageAnswer answer) {
  std::string id = make_bridge_token();
  while (answers_.find(id) != answers_.end()) id = make_bridge_token();
  bytes_ += answer.bytes();
  answers_.emplace(id, std::move(answer));
  return id;
}

std::optional<PageAnswer> AnswerStore::take(std::string_view id) {
  const auto it = answers_.find(id);
  if (it == answers_.end()) return std::nullopt;
  // Moved out before the erase destroys the entry; the size is then read from the moved copy.
  PageAnswer answer = std::move(it->second);
  answers_.erase(it);
  bytes_ -= answer.bytes();
  return answer;
}

void AnswerStore::clear() {
  answers_.clear();
  bytes_ = 0;
}

std::string page_reply(PageAnswer answer, AnswerStore& store) {
  if (answer.texts.empty() && answer.json.size() < kInlineAnswerBytes) {
    return answer.ok ? envelope_ok(answer.json) : envelope_error(answer.json);
  }
  // Only the ticket becomes a string here; the page fetches the rest.
  const bool ok = answer.ok;
  const std::string marker = answer.marker;
  const std::vector<std::size_t> units = answer.units;
  std::string head;
  const bool inline_head = ok && !answer.texts.empty() && answer.json.size() < kInlineAnswerBytes;
  if (inline_head) head = std::exchange(answer.json, std::string());
  const std::string id = store.put(std::move(answer));
  return answer_ticket(ok, id, marker, units, inline_head ? std::optional<std::string_view>(head) : std::nullopt);
}

std::optional<std::string_view> answer_id_from_path(std::string_view path) {
  if (!path.starts_with(kAnswerPath)) return std::nullopt;
  const std::string_view id = path.substr(kAnswerPath.size());
  // A valid path has 42 characters, 10 of prefix and 32 of id, so a query string is refused too.
  // The result points into path.
  if (id.size() != 32) return std::nullopt;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return id;
}

AnswerVerdict judge_answer_request(const AnswerRequest& request) {
  if (request.method != "GET") return AnswerVerdict::Refused;
  if (!request.from_own_view || !is_own_page(request.page_uri)) return AnswerVerdict::Refused;
  if (request.origin && *request.origin != kOrigin) return AnswerVerdict::Refused;
  return AnswerVerdict::Serve;
}

}  // namespace harbinet::shell

#pragma once
// Long answers to the page's calls. Handing a long JSON text to the page as
// the reply of its script message would build a JavaScript string of it on
// the GTK main thread and copy it through the web view's message wire
// there, which holds the main loop for a long time (hundreds of ms for a
// 20 MiB response). Instead the window keeps such an answer here and
// replies with a short ticket (bridge.h: answer_ticket); the page's bridge
// then fetches the text, as bytes, from our own scheme:
//
//   GET harbinet://app/__answer/<id>
//
// The id is 128 random bits, known only to the page that made the call,
// and good for one fetch: the text is handed over once and dropped. The
// window serves such a request only to its own page in its own web view,
// never to another origin (see judge_answer_request), and drops whatever
// was not fetched when the page is replaced or the window goes.
//
// Used on the main context only.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "src/shell/page_queue.h"

namespace harbinet::shell {

// The path under which an answer is fetched: kAnswerPath + id.
inline constexpr std::string_view kAnswerPath = "/__answer/";

class AnswerStore {
 public:
  // Keeps `answer` and answers the id to fetch it by: 32 hex digits of a
  // fresh random value, different from every id held.
  std::string put(PageAnswer answer);
  // The answer under `id`, no longer held; none for an id that is unknown
  // or was already taken.
  std::optional<PageAnswer> take(std::string_view id);
  // Drops everything held (the page that could fetch it is gone).
  void clear();

  std::size_t count() const { return answers_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::map<std::string, PageAnswer, std::less<>> answers_;
  std::size_t bytes_ = 0;
};

// The reply text to the page's call for `answer`: the envelope of a short
// one; for a long one a ticket, the answer (or its long texts, when the
// rest goes inline as the ticket's head) kept in `store` to be fetched.
std::string page_reply(PageAnswer answer, AnswerStore& store);

// The id in a request path kAnswerPath + id, or none when the path is not
// of that form (the id is 32 lower-case hex digits, nothing after it).
std::optional<std::string_view> answer_id_from_path(std::string_view path);

// What the window knows about a request for an answer.
struct AnswerRequest {
  std::string_view method;
  // The request's Origin header, when it has one (a same-origin GET has
  // none; a request from another origin, an opaque one included, has).
  std::optional<std::string_view> origin;
  // The request comes from the window's own web view ...
  bool from_own_view = false;
  // ... whose top frame shows this address.
  std::string_view page_uri;
};

enum class AnswerVerdict {
  Serve,    // look the id up and hand the text over
  Refused,  // not our page, another origin or another method: nothing is looked up
};

AnswerVerdict judge_answer_request(const AnswerRequest& request);

}  // namespace harbinet::shell

// Long answers that the page fetches by a one-time id: the store, the ids
// in request paths, who may fetch, and the ticket the page gets instead.
#include "src/shell/answer_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "model/records.h"
#include "src/commands/answer.h"
#include "src/shell/bridge.h"
#include "src/shell/bridge_script.h"
#include "src/shell/page_queue.h"
#include "src/shell/shell_call.h"

namespace harbinet::shell {
namespace {

using nlohmann::json;

// A successful answer whose whole text is in json; marker and texts keep their defaults.
PageAnswer answer_of(std::string json) {
  PageAnswer a;
  a.ok = true;
  a.json = std::move(json);
  return a;
}

// An empty string passes, so the caller checks the length as well.
bool is_lower_hex(const std::string& s) {
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// 32 hex digits are 128 bits, enough that ids neither repeat nor can be guessed by trying if they
// are drawn at random. The loop also runs each id through the path parser, because an id in a form
// that the parser rejects could never be fetched.
TEST(AnswerStore, EachAnswerIsHandedOverOnceUnderItsOwnId) {
  AnswerStore store;
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    const std::string id = store.put(answer_of("{\"n\":" + std::to_string(i) + "}"));
    ASSERT_EQ(id.size(), 32u);
    ASSERT_TRUE(is_lower_hex(id)) << id;
    ASSERT_TRUE(answer_id_from_path(std::string(kAnswerPath) + id)) << "the page can ask for every id it gets";
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 200u) << "ids are never shared";
  EXPECT_EQ(store.count(), 200u);

  // A split answer: the marker followed by 0 stands in the JSON where the first text belongs. The
  // store has to return the JSON and the texts together, or the page could not join them.
  PageAnswer big = answer_of("[\"\x01m0\"]");
  big.marker = "\x01m";
  big.texts = {std::string(3 << 20, 'x')};
  const std::string id = store.put(big);
  // Taken after the put, so it includes the big answer; the take below must lower it by exactly
  // that answer's bytes while the 200 small ones stay.
  const std::size_t held = store.bytes();
  auto first = store.take(id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->json, big.json);
  EXPECT_EQ(first->texts, big.texts);
  EXPECT_EQ(store.bytes(), held - big.bytes()) << "released on delivery";
  EXPECT_FALSE(store.take(id)) << "a second fetch of the same id gets nothing";
  // A well-formed id that is unknown and an empty one both give an empty result, the same as an id
  // already used.
  EXPECT_FALSE(store.take("0123456789abcdef0123456789abcdef")) << "an id never given out";
  EXPECT_FALSE(store.take(""));
}

// Clearing resets the count and the bytes and makes ids already handed out useless, so a page that
// still holds one gets nothing.
TEST(AnswerStore, ClearingReleasesWhatWasNotFetched) {
  AnswerStore store;
  const std::string a = store.put(answer_of(std::string(1 << 20, 'a')));
  const std::string b = store.put(answer_of("[1]"));
  ASSERT_EQ(store.count(), 2u);
  store.clear();
  EXPECT_EQ(store.count(), 0u);
  EXPECT_EQ(store.bytes(), 0u);
  EXPECT_FALSE(store.take(a));
  EXPECT_FALSE(store.take(b));
  // It goes on working for the next page.
  const std::string c = store.put(answer_of("null"));
  EXPECT_EQ(store.take(c)->json, "null");
}

// The id must be exactly 32 lower-case hex digits and end the path. Appending a digit makes 33,
// dropping the first makes 31, and both are refused, as are a trailing slash, upper-case digits
// and a prefix that does not start the path.
TEST(AnswerPaths, OnlyTheExactFormCarriesAnId) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string path;
    bool has_id;
  };
  const Case cases[] = {
      {"/__answer/" + id, true},
      {"/__answer/" + id + "/", false},
      {"/__answer/" + id + "0", false},
      {"/__answer/" + id.substr(1), false},
      {"/__answer/0123456789ABCDEF0123456789abcdef", false},
      {"/__answer/../index.html", false},
      {"/__answer/", false},
      {"/__answers/" + id, false},
      {"/index.html", false},
      {"/assets/__answer/" + id, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = answer_id_from_path(c.path);
    EXPECT_EQ(got.has_value(), c.has_id);
    if (got) {
      EXPECT_EQ(*got, id);
    }
  }
}

TEST(AnswerRequests, OnlyOurOwnPageMayFetch) {
  const std::string own = "harbinet://app/index.html";
  struct Case {
    const char* what;
    AnswerRequest request;
    AnswerVerdict verdict;
  };
  // The look-alike rows begin with the text of our own origin, so a plain prefix comparison would
  // let them through. The string "null" is what a browser sends for an opaque origin and differs
  // from a missing header, which is nullopt here.
  const Case cases[] = {
      {"our page, a same-origin GET (no Origin header)", {"GET", std::nullopt, true, own}, AnswerVerdict::Serve},
      {"our page naming our own origin", {"GET", "harbinet://app", true, own}, AnswerVerdict::Serve},
      {"an opaque origin (a sandboxed frame)", {"GET", "null", true, own}, AnswerVerdict::Refused},
      {"a loopback page", {"GET", "http://127.0.0.1:8080", true, own}, AnswerVerdict::Refused},
      {"a look-alike origin", {"GET", "harbinet://app.evil", true, own}, AnswerVerdict::Refused},
      {"another method", {"POST", std::nullopt, true, own}, AnswerVerdict::Refused},
      {"another web view", {"GET", std::nullopt, false, own}, AnswerVerdict::Refused},
      {"the view shows another page", {"GET", std::nullopt, true, "about:blank"}, AnswerVerdict::Refused},
      {"the view shows a look-alike host", {"GET", std::nullopt, true, "harbinet://app.evil/"}, AnswerVerdict::Refused},
      {"the view shows nothing yet", {"GET", std::nullopt, true, ""}, AnswerVerdict::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(judge_answer_request(c.request), c.verdict);
  }
}

TEST(AnswerTickets, NameTheIdTheOutcomeAndTheLayout) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(json::parse(answer_ticket(true, id)), (json{{"ok", true}, {"answer", id}}));
  EXPECT_EQ(json::parse(answer_ticket(false, id)), (json{{"ok", false}, {"answer", id}}));
  // The marker and the lengths appear only when they are given: the two tickets above have to
  // equal objects with just two keys.
  EXPECT_EQ(json::parse(answer_ticket(true, id, "\x01m:", {12, 300000, 5})),
            (json{{"ok", true}, {"answer", id}, {"marker", "\x01m:"}, {"lengths", {12, 300000, 5}}}));
  // The page tells a ticket from an envelope by its "answer" key.
  EXPECT_FALSE(json::parse(envelope_ok(R"({"answer":"x"})")).contains("answer"));
  // Guards the threshold itself: below 64 KiB, ordinary answers would start to cost the page a
  // second request.
  EXPECT_GE(kInlineAnswerBytes, std::size_t{64} << 10) << "small answers stay inline";
}

// What the page's call gets back, and what is left for it to fetch.
TEST(AnswerTickets, AShortHeadOfALongAnswerComesInTheTicket) {
  const std::string marker = "\x01m:";
  const std::string text(kInlineAnswerBytes + 5, 'b');
  const auto split = [&](bool ok, std::string json) {
    PageAnswer a;
    a.ok = ok;
    a.json = std::move(json);
    a.marker = marker;
    a.texts = {text};
    a.units = {a.json.size(), text.size()};
    return a;
  };
  struct Case {
    const char* what;
    PageAnswer answer;
    bool ticket;
    bool head;
  };
  const std::string short_json = R"({"status":200,"body":"\u0001m:0","note":"\"q\" caf\u00e9"})";
  const std::string long_json = R"({"body":"\u0001m:0","pad":")" + std::string(kInlineAnswerBytes, 'p') + "\"}";
  Case cases[] = {
      {"a short answer", answer_of(R"({"a":1})"), false, false},
      {"a long answer without long texts", answer_of("\"" + std::string(kInlineAnswerBytes, 'x') + "\""), true,
       false},
      {"long texts beside a short head", split(true, short_json), true, true},
      {"long texts beside a long head", split(true, long_json), true, false},
      {"a rejection with long texts", split(false, short_json), true, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string json_before = c.answer.json;
    const bool ok = c.answer.ok;
    AnswerStore store;
    const json reply = json::parse(page_reply(std::move(c.answer), store));
    EXPECT_EQ(reply["ok"], ok);
    EXPECT_EQ(reply.contains("answer"), c.ticket);
    EXPECT_EQ(reply.contains("head"), c.head);
    if (!c.ticket) {
      EXPECT_EQ(reply["value"], json::parse(json_before));
      EXPECT_EQ(store.count(), 0u);
      continue;
    }
    auto held = store.take(reply["answer"].get<std::string>());
    ASSERT_TRUE(held.has_value());
    if (c.head) {
      // The head is the JSON text itself, for the page to parse twice; the
      // fetch then serves only the long texts.
      EXPECT_EQ(reply["head"], json_before);
      EXPECT_EQ(reply["lengths"], (json{json_before.size(), text.size()}));
      EXPECT_TRUE(held->json.empty());
      EXPECT_EQ(held->texts, std::vector<std::string>{text});
      EXPECT_EQ(held->bytes(), text.size());
    } else {
      EXPECT_EQ(held->json, json_before);
    }
  }
}

TEST(AnswerTickets, TheBridgeScriptKnowsWhereToFetch) {
  const std::string script = bridge_script(make_bridge_token());
  // The script's address has to match the path that answer_id_from_path accepts and the origin
  // that judge_answer_request serves. The check below makes sure that the template's placeholder
  // was filled in.
  EXPECT_NE(script.find("const answerBase = 'harbinet://app/__answer/';"), std::string::npos);
  EXPECT_EQ(script.find("@ANSWER_BASE@"), std::string::npos);
}

// What the window gets from the queue: the outcome and the JSON text as the
// command wrote it (mended to UTF-8 on the answering thread), so that it can
// hold a long one without copying it.
class RecordingSink final : public PageSink {
 public:
  // Braced initialisers are evaluated from left to right, so answer.ok is read before the answer
  // is moved from.
  void reply(std::uint64_t id, PageAnswer answer) override { replies.push_back({id, answer.ok, std::move(answer)}); }
  // Reports completion at once, so the queue is never left waiting for a page that does not exist
  // here.
  void deliver(std::string, std::function<void()> done) override { done(); }
  struct Reply {
    std::uint64_t id;
    bool ok;
    PageAnswer answer;
  };
  std::vector<Reply> replies;
};

TEST(AnswerTickets, CallsHandTheirTextOverUnwrapped) {
  // A context of its own keeps the test's iterations from running sources that belong to the
  // default one.
  GMainContext* context = g_main_context_new();
  RecordingSink sink;
  auto queue = PageQueue::create(context);
  queue->set_sink(&sink);
  {
    ShellCall ok(queue, 1, "send_http_request", json::object());
    ShellCall bad(queue, 2, "send_http_request", json::object());
    // The text around the x's takes 9 characters before and 2 after, which is the 11 in the size
    // check below.
    const std::string long_body = "{\"body\":\"" + std::string(kInlineAnswerBytes, 'x') + "\"}";
    EXPECT_TRUE(ok.resolve(long_body));
    // A lone E9 byte is not valid UTF-8. It arrives as EF BF BD, the replacement character U+FFFD,
    // since the page could not parse the text otherwise.
    EXPECT_TRUE(bad.reject("\"caf\xe9\""));
  }
  for (int i = 0; i < 100 && g_main_context_iteration(context, FALSE); ++i) {
  }
  // The sink is detached first, so that nothing still pending can reach it. Then the queue is
  // released and the context emptied before its last reference goes.
  queue->set_sink(nullptr);
  queue.reset();
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);
  ASSERT_EQ(sink.replies.size(), 2u);
  EXPECT_TRUE(sink.replies[0].ok);
  EXPECT_EQ(sink.replies[0].answer.json.size(), kInlineAnswerBytes + 11);
  // A plain resolve does not split, even when the text is longer than the inline limit.
  EXPECT_TRUE(sink.replies[0].answer.texts.empty());
  EXPECT_FALSE(sink.replies[1].ok);
  EXPECT_EQ(sink.replies[1].answer.json, "\"caf\xEF\xBF\xBD\"");
}

// Runs what `context` has ready, boundedly, and lets the queue go.
void drain(GMainContext* context) {
  // The iteration does not block and returns false when nothing was dispatched, which ends the
  // loop early. The cap keeps a source that is always ready from hanging the test.
  for (int i = 0; i < 100 && g_main_context_iteration(context, FALSE); ++i) {
  }
}

TEST(AnswerTickets, LongTextsOfAResultTravelApartAndAsTheyAre) {
  HttpResponseData response;
  response.status = 200;
  response.statusText = "OK";
  response.headers = {{"content-type", "application/json", true}};
  // A JSON body (quotes to escape everywhere), with text beyond ASCII and
  // a character that takes two UTF-16 code units.
  std::string body = "{\"items\":[";
  while (body.size() < kInlineAnswerBytes + 1000) body += "{\"id\":1,\"name\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"},";
  // Each item ends in a comma, so a last null is needed to make the array valid JSON.
  body += "null]}";
  response.body = body;
  response.contentType = "application/json";
  response.finalUrl = "http://127.0.0.1/a";

  GMainContext* context = g_main_context_new();
  RecordingSink sink;
  auto queue = PageQueue::create(context);
  queue->set_sink(&sink);
  {
    ShellCall call(queue, 1, "send_http_request", json::object());
    resolve_with(call, response);
  }
  drain(context);
  queue->set_sink(nullptr);
  queue.reset();
  drain(context);
  g_main_context_unref(context);

  ASSERT_EQ(sink.replies.size(), 1u);
  const PageAnswer& a = sink.replies[0].answer;
  EXPECT_TRUE(a.ok);
  ASSERT_EQ(a.texts.size(), 1u) << "only the body is long";
  EXPECT_EQ(a.texts[0], body) << "the body goes as it is, unescaped";
  EXPECT_LT(a.json.size(), std::size_t{1000});
  // The body's place holds the marker and the index of its text, here 0.
  EXPECT_EQ(json::parse(a.json)["body"], a.marker + "0");
  // The marker is a fixed prefix, 36 characters and one closing character before the index.
  EXPECT_EQ(a.marker.size(), std::string("\x01harbinet-text:").size() + 36 + 1);
  // The page puts the text back where the marker is: the very value that
  // to_json writes, byte for byte.
  wire::LongTexts texts;
  texts.marker = a.marker;
  texts.texts = a.texts;
  EXPECT_EQ(join_long_texts(a.json, texts), wire::to_json(response));
  // Lengths as the page counts them: "é" is one code unit, the emoji two.
  ASSERT_EQ(a.units.size(), 2u);
  // The remaining JSON is plain ASCII, so its code units equal its bytes.
  EXPECT_EQ(a.units[0], a.json.size());
  // The body without its frame, divided by the 29 bytes of one item, gives the number of items.
  const std::size_t items = (body.size() - std::string("{\"items\":[null]}").size()) /
                            std::string("{\"id\":1,\"name\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"},").size();
  // Per item, "é" takes 2 bytes but 1 unit and the emoji 4 bytes but 2 units, so 1 + 2 is taken
  // off: 29 bytes count as 26 units.
  EXPECT_EQ(a.units[1], body.size() - items * (1 + 2));
}

TEST(AnswerTickets, ShellsThatDoNotSplitGetTheWholeJson) {
  // A call that asks for no split (harbinet-invoke) gets what to_json
  // writes, and so does the default of resolve_split.
  struct Plain final : Call {
    std::string_view command() const override { return "x"; }
    const nlohmann::json& args() const override { return args_; }
    Result<std::shared_ptr<Channel>, std::string> channel(std::string_view) override {
      return unexpected(std::string("none"));
    }
    void deliver(bool ok, std::string text) noexcept override {
      // The parameter hides the member of the same name, hence the explicit this.
      this->ok = ok;
      json = std::move(text);
    }
    nlohmann::json args_ = nlohmann::json::object();
    bool ok = false;
    std::string json;
  };
  // The first string is all quotes, each of which doubles when escaped, so a join that put the
  // text back unescaped would not match to_json.
  const std::vector<std::string> value = {std::string(kInlineAnswerBytes, '"'), "short", std::string(1 << 20, 'z')};
  Plain whole;
  resolve_with(whole, value);
  EXPECT_EQ(whole.json, wire::to_json(value));

  wire::LongTexts texts;
  texts.from = 1000;
  texts.marker = "\x01m:";
  const std::string json = wire::to_json_split(value, texts);
  ASSERT_EQ(texts.texts.size(), 2u);
  // The number after the marker counts the split texts and not the array positions: the third
  // element is the second long text and so gets 1.
  EXPECT_EQ(json, "[\"\\u0001m:0\",\"short\",\"\\u0001m:1\"]");
  Plain joined;
  // Plain does not override resolve_split, so this runs the default, which joins the texts and
  // delivers one whole JSON.
  EXPECT_TRUE(joined.resolve_split(json, texts));
  // A call takes one answer only. The refused null must not replace the JSON already delivered, as
  // the last check confirms.
  EXPECT_FALSE(joined.resolve("null")) << "still one answer";
  EXPECT_TRUE(joined.ok);
  EXPECT_EQ(joined.json, wire::to_json(value));
}

}  // namespace
}  // namespace harbinet::shell

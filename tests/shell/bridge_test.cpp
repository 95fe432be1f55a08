/*
 * Pins down the JSON text that passes between a page and the shell, and the queue that carries it
 * to the page in order. The plain tests feed the parsing and building functions literal texts. The
 * QueueTest cases push into a PageQueue from the test's side, run a private GLib context by hand,
 * and let a fake sink record what would reach the web view. A batch counts as in flight until the
 * sink runs its done callback, so a test chooses how far the page lags. Generations tie messages
 * to one page, and stream names with a keep count decide what may be dropped.
 */
#include "src/shell/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/shell/bridge_script.h"
#include "src/shell/page_queue.h"
#include "src/shell/shell_call.h"

namespace harbinet::shell {
namespace {

using nlohmann::json;

// The builders take a value that is already JSON text and wrap it without encoding it again.
// Results are parsed before the comparison, so key order and spacing are free to change.
TEST(Envelopes, CarryTheValueOrTheRejectionUnchanged) {
  struct Case {
    std::string built;
    json expected;
  };
  const Case cases[] = {
      {envelope_ok(R"({"running":false,"port":8899})"),
       json{{"ok", true}, {"value", {{"running", false}, {"port", 8899}}}}},
      {envelope_ok("null"), json{{"ok", true}, {"value", nullptr}}},
      {envelope_error(R"({"code":"IO_ERROR","message":"I/O error: gone"})"),
       json{{"ok", false}, {"error", {{"code", "IO_ERROR"}, {"message", "I/O error: gone"}}}}},
      {envelope_error(R"("Command nope not found")"), json{{"ok", false}, {"error", "Command nope not found"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(json::parse(c.built), c.expected) << c.built;
}

TEST(Envelopes, AreAlwaysUtf8) {
  const std::string bad = "\"caf\xe9 \xff\"";
  const std::string env = envelope_ok(bad);
  const json parsed = json::parse(env);  // throws on invalid UTF-8
  // Each byte that is not valid UTF-8 becomes one U+FFFD, whose three bytes are EF BF BD: \xe9 is
  // followed by a space instead of a continuation byte, and \xff can occur nowhere. The space
  // between them survives.
  EXPECT_EQ(parsed["value"], "caf\xEF\xBF\xBD \xEF\xBF\xBD");
  EXPECT_TRUE(json::accept(channel_item(1, bad)));
  EXPECT_TRUE(json::accept(event_item("e", bad)));
}

TEST(PageMessages, NeedTheTokenAndTheCallShape) {
  struct Case {
    std::string text;
    const char* error;  // null: accepted
  };
  // Absent `args` count as an empty object, but an explicit null is refused like an array. A
  // missing token, a wrong one and one of another type get the same message. An accepted row has
  // to name get_settings, because the loop below compares with that command.
  const Case cases[] = {
      {R"({"token":"t0k","cmd":"get_settings","args":{}})", nullptr},
      {R"({"token":"t0k","cmd":"get_settings"})", nullptr},
      {R"({"cmd":"get_settings","args":{}})", "bridge calls are accepted only from the application's own page"},
      {R"({"token":"other","cmd":"get_settings"})", "bridge calls are accepted only from the application's own page"},
      {R"({"token":7,"cmd":"get_settings"})", "bridge calls are accepted only from the application's own page"},
      {R"({"token":"t0k","args":{}})", "`cmd` must be a string"},
      {R"({"token":"t0k","cmd":5})", "`cmd` must be a string"},
      {R"({"token":"t0k","cmd":"x","args":[1]})", "`args` must be a JSON object"},
      {R"({"token":"t0k","cmd":"x","args":null})", "`args` must be a JSON object"},
      {R"(["t0k","get_settings"])", "invalid bridge message: a call is one JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_page_message(c.text, "t0k");
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->command, "get_settings");
      EXPECT_EQ(r->args, json::object());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  auto broken = parse_page_message("{not json", "t0k");
  ASSERT_FALSE(broken);
  // rfind with position 0 can match at the start alone, which makes this a prefix test. The rest
  // of the text is left open.
  EXPECT_EQ(broken.error().rfind("invalid bridge message: ", 0), 0u);
}

TEST(PageMessages, ChannelReferences) {
  EXPECT_EQ(channel_ref(json{{"__harbinetChannel", 12}}).value(), 12u);
  // A bare number is no reference, nor is an object with another key, a negative id or an id given
  // as a string.
  for (const json& bad : {json(12), json{{"__channel", 1}}, json{{"__harbinetChannel", -1}},
                          json{{"__harbinetChannel", "1"}}, json(nullptr), json::array()}) {
    auto r = channel_ref(bad);
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_NE(r.error().find("expected a channel"), std::string::npos);
  }
}

// A result of 0 means that no count bound was given. Absent, zero, negative, fractional and
// textual values all end there instead of raising an error, so a malformed `keep` never turns into
// a small bound that would drop messages.
TEST(PageMessages, KeepBounds) {
  EXPECT_EQ(keep_bound(json{{"__harbinetChannel", 1}, {"keep", 2000}}), 2000u);
  for (const json& none : {json{{"__harbinetChannel", 1}}, json{{"keep", 0}}, json{{"keep", -5}}, json{{"keep", "9"}},
                           json{{"keep", 1.5}}, json(7), json(nullptr)}) {
    EXPECT_EQ(keep_bound(none), 0u) << none.dump();
  }
}

TEST(PageMessages, EventNames) {
  // Letters, digits, and the signs : / - _ pass. The refused names show that an empty name, a dot,
  // a space, a line break and non-ASCII letters do not.
  for (const char* ok : {"harbinet://runner-progress", "harbinet://proxy-entry", "a_b-c/d:e", "X9"}) {
    EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  }
  for (const char* bad : {"", "a b", "a.b", "a?b", "ä", "a\nb", "<script>"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
}

TEST(PageMessages, BatchesAreDataWhateverTheyHold) {
  // dump() turns the text into one JSON string literal, quotes included, which is the form
  // channel_item expects for its message. Parsing the batch must give the same text back, with
  // script tags, both quotes, the backslash and the line separator U+2028 intact.
  const std::string tricky = json("</script><script>alert(1)</script>'\"\\\u2028").dump();
  const std::string batch =
      batch_text({channel_item(3, tricky), event_item("harbinet://mock-hit", "{\"hitCount\":2}")});
  const json parsed = json::parse(batch);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0], (json{{"c", 3}, {"m", json::parse(tricky)}}));
  EXPECT_EQ(parsed[1], (json{{"e", "harbinet://mock-hit"}, {"p", {{"hitCount", 2}}}}));
  EXPECT_EQ(batch_text({}), "[]");
}

TEST(BridgeScript, CarriesTheTokenOnce) {
  const std::string token = make_bridge_token();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, make_bridge_token());
  const std::string script = bridge_script(token);
  EXPECT_NE(script.find("const token = '" + token + "';"), std::string::npos);
  // The placeholder must be gone altogether: a remaining one would mean that the token was not
  // filled in at each place.
  EXPECT_EQ(script.find("@BRIDGE_TOKEN@"), std::string::npos);
  EXPECT_NE(script.find("__HARBINET_IPC__"), std::string::npos);
  EXPECT_NE(script.find("messageHandlers"), std::string::npos);
}

// What the web view would do with the queue's output, recorded in order.
class FakeSink final : public PageSink {
 public:
  struct Entry {
    bool reply;
    std::uint64_t id;
    std::string text;
    bool ok = false;
  };
  // A reply comes without a done callback, so the queue has nothing to wait for after handing one
  // over.
  void reply(std::uint64_t id, PageAnswer answer) override {
    log.push_back({true, id, std::move(answer.json), answer.ok});
  }
  // Holding `done` back is what keeps a batch in flight. Entry::ok keeps its default here, as it
  // has a meaning for replies alone.
  void deliver(std::string batch, std::function<void()> done) override {
    log.push_back({false, 0, std::move(batch)});
    pending.push_back(std::move(done));
  }
  // The page takes the batches handed so far.
  void take() {
    // The callbacks are moved out before they run. One that led to another deliver() would then
    // append to the emptied member and not to the vector being walked.
    auto p = std::move(pending);
    pending.clear();
    for (auto& d : p) d();
  }
  std::vector<Entry> log;
  std::vector<std::function<void()>> pending;
};

// Gives each test its own context, so nothing is dispatched until the test calls pump(), and what
// was pushed before that can be inspected through backlog().
class QueueTest : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, so context_ exists before the queue
  // is created on it. The sink is handed over as a plain pointer and stays owned by the fixture.
  QueueTest() : context_(g_main_context_new()), queue_(PageQueue::create(context_)) { queue_->set_sink(&sink_); }
  ~QueueTest() override {
    // The sink is detached before the queue is released, and the context is then drained, so that
    // sources still waiting run while the context exists and find no sink to call.
    queue_->set_sink(nullptr);
    queue_.reset();
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }
  // Runs what the context has ready, boundedly.
  void pump() {
    // FALSE makes an iteration return at once when nothing is ready, which ends the loop. The
    // limit of 1000 keeps a source that is always ready from hanging the test.
    for (int i = 0; i < 1000 && g_main_context_iteration(context_, FALSE); ++i) {
    }
  }
  // Lets the page take everything, batch by batch; answers the items of
  // the batches in order (replies as "reply <id>").
  std::vector<std::string> take_all() {
    std::vector<std::string> out;
    for (int round = 0; round < 100000; ++round) {
      pump();
      // Idleness is judged after pumping and before the log is cleared. The loop therefore ends on
      // a round that brought no output and left no batch in flight, not merely on one whose batch
      // has just been read.
      const bool idle = sink_.log.empty() && sink_.pending.empty();
      for (auto& e : sink_.log) {
        if (e.reply) {
          out.push_back("reply " + std::to_string(e.id));
          continue;
        }
        // Items pass through the JSON parser, so tests that use take_all() must push valid JSON,
        // and strings come back with their quotes.
        for (const json& item : json::parse(e.text)) out.push_back(item.dump());
      }
      sink_.log.clear();
      if (idle) break;
      sink_.take();
    }
    return out;
  }

  GMainContext* context_;
  FakeSink sink_;
  std::shared_ptr<PageQueue> queue_;
};

// Five pushes become four hand-overs: r1, [m1,m2], r2, [m3]. Neighbouring messages share a batch,
// and a reply between them splits it, since merging m3 into the first batch would let it overtake
// r2.
TEST_F(QueueTest, EverythingGoesInPushOrderAndWaitsForTheBatchBeforeIt) {
  const auto gen = queue_->generation();
  queue_->push_reply(1, true, "r1");
  ASSERT_TRUE(queue_->push_message(gen, "s", 0, "m1"));
  ASSERT_TRUE(queue_->push_message(gen, "s", 0, "m2"));
  queue_->push_reply(2, false, "r2");
  ASSERT_TRUE(queue_->push_message(gen, "s", 0, "m3"));
  EXPECT_TRUE(sink_.log.empty()) << "nothing is handed over outside the main context";
  pump();
  ASSERT_EQ(sink_.log.size(), 2u);
  EXPECT_TRUE(sink_.log[0].reply);
  // The messages are joined as they stand, with brackets and commas added. m1 is no JSON, which
  // does not matter here because this test never parses the batch.
  EXPECT_EQ(sink_.log[1].text, "[m1,m2]");
  pump();
  EXPECT_EQ(sink_.log.size(), 2u) << "r2 waits until the page has taken [m1,m2]";
  sink_.take();
  pump();
  ASSERT_EQ(sink_.log.size(), 4u);
  EXPECT_TRUE(sink_.log[2].reply);
  EXPECT_EQ(sink_.log[2].id, 2u);
  EXPECT_FALSE(sink_.log[2].ok);
  EXPECT_TRUE(sink_.log[0].ok);
  EXPECT_EQ(sink_.log[3].text, "[m3]");
}

TEST_F(QueueTest, AReplacedPageGetsNoneOfTheOldPagesMessages) {
  const auto old = queue_->generation();
  ASSERT_TRUE(queue_->push_message(old, "s", 0, "old1"));
  queue_->push_reply(1, true, "r1");
  // Starting a generation discards old1, which was already queued, and makes later pushes with the
  // old number return false. Replies carry no generation, so r1 stays.
  queue_->begin_generation();
  EXPECT_FALSE(queue_->push_message(old, "s", 0, "old2"));
  ASSERT_TRUE(queue_->push_message(queue_->generation(), "s", 0, "new1"));
  pump();
  ASSERT_EQ(sink_.log.size(), 2u);
  EXPECT_TRUE(sink_.log[0].reply) << "answers to calls still go out";
  EXPECT_EQ(sink_.log[1].text, "[new1]");
}

TEST_F(QueueTest, CallsAnswerOnceAndChannelsStopWithTheirPage) {
  {
    auto call = std::make_unique<ShellCall>(queue_, 5, "run_benchmark",
                                            json{{"onProgress", {{"__harbinetChannel", 9}}}, {"bad", 1}});
    auto channel = call->channel("onProgress");
    ASSERT_TRUE(channel);
    // The argument exists, but 1 is not a channel reference, so no channel comes back.
    EXPECT_FALSE(call->channel("bad"));
    EXPECT_TRUE((*channel)->send("{\"completed\":1}"));
    EXPECT_TRUE(call->resolve("{\"completed\":1}"));
    // The first answer settles the call. A later one reports false and sends nothing, which the
    // count of log entries below confirms.
    EXPECT_FALSE(call->reject("\"late\""));
    queue_->begin_generation();
    EXPECT_FALSE((*channel)->send("{\"completed\":2}")) << "the page that made the channel is gone";
  }
  {
    // Dropped unanswered: still answered.
    auto call = std::make_unique<ShellCall>(queue_, 6, "ws_connect", json::object());
  }
  pump();
  sink_.take();
  pump();
  // Two replies and no batch: the first progress message had been accepted, but was still waiting
  // when the generation changed and went with the old page.
  ASSERT_EQ(sink_.log.size(), 2u);
  EXPECT_TRUE(sink_.log[0].ok);
  EXPECT_EQ(json::parse(sink_.log[0].text), (json{{"completed", 1}}));
  EXPECT_EQ(sink_.log[1].id, 6u);
  EXPECT_FALSE(sink_.log[1].ok);
  EXPECT_EQ(json::parse(sink_.log[1].text), json("ws_connect was dropped without an answer"));
}

TEST_F(QueueTest, EventsGoOnlyWhileSomeoneListens) {
  auto listeners = std::make_shared<EventListeners>();
  PageEvents events(queue_, listeners);
  // Of the five emits, two arrive. Count 1 comes before anyone listens, proxy-entry has no
  // listener, and count 4 follows clear(). Count 3 still goes because listener 2 remains after
  // listener 1 has left.
  events.emit("harbinet://mock-hit", "{\"hitCount\":1}");
  listeners->listen("harbinet://mock-hit", 1);
  events.emit("harbinet://mock-hit", "{\"hitCount\":2}");
  events.emit("harbinet://proxy-entry", "{}");
  listeners->listen("harbinet://mock-hit", 2);
  EXPECT_TRUE(listeners->unlisten("harbinet://mock-hit", 1));
  EXPECT_FALSE(listeners->unlisten("harbinet://mock-hit", 1));
  events.emit("harbinet://mock-hit", "{\"hitCount\":3}");
  listeners->clear();
  events.emit("harbinet://mock-hit", "{\"hitCount\":4}");
  pump();
  ASSERT_EQ(sink_.log.size(), 1u);
  EXPECT_EQ(json::parse(sink_.log[0].text),
            json::parse(R"([{"e":"harbinet://mock-hit","p":{"hitCount":2}},)"
                        R"({"e":"harbinet://mock-hit","p":{"hitCount":3}}])"));
}

TEST_F(QueueTest, ABoundedStreamKeepsItsNewestMessagesWhileThePageLagsBehind) {
  const auto gen = queue_->generation();
  // The page holds the first batch and takes nothing more for a while.
  ASSERT_TRUE(queue_->push_message(gen, "c1", 2000, "0"));
  pump();
  ASSERT_EQ(sink_.pending.size(), 1u);
  // Message 0 is already in flight and outside the bound. Of the 50000 that follow, 2000 may wait,
  // so 48000 are dropped and 48001 to 50000 remain.
  for (int i = 1; i <= 50000; ++i) ASSERT_TRUE(queue_->push_message(gen, "c1", 2000, std::to_string(i)));
  const auto lagging = queue_->backlog();
  EXPECT_EQ(lagging.items, 2000u) << "no more than the page keeps wait";
  // Slots count the places in the queue, including those whose message was dropped. They may
  // exceed the items for a while, but must stay at or below 2000 * 2 + 1024 = 5024, or a lagging
  // page would let the queue grow without end.
  EXPECT_LE(lagging.slots, 2000u * 2 + 1024) << "dropped messages are swept out as they pile up";
  EXPECT_EQ(lagging.dropped, 48000u);
  sink_.take();
  std::vector<std::string> got = take_all();
  ASSERT_EQ(got.size(), 2001u);
  EXPECT_EQ(got.front(), "0");
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(got[i + 1], std::to_string(48001 + i)) << "the newest, in order";
  EXPECT_EQ(queue_->backlog().items, 0u);
  EXPECT_EQ(queue_->backlog().message_bytes, 0u);
}

TEST_F(QueueTest, DroppingSparesRepliesOtherStreamsAndEachStreamsLastMessage) {
  const auto gen = queue_->generation();
  ASSERT_TRUE(queue_->push_message(gen, "c1", 0, "\"first\""));
  pump();  // in flight
  ASSERT_TRUE(queue_->push_message(gen, "c2", 3, "\"connected\""));
  queue_->push_reply(7, true, "\"session\"");
  // c2 receives twelve messages in all: "connected", 0 to 9, and "disconnected". With a bound of
  // 3, the last three survive, namely 8, 9 and "disconnected". Survivors keep their own places, so
  // the reply comes before 8 and the c3 message stands between 9 and "disconnected".
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue_->push_message(gen, "c2", 3, std::to_string(i)));
  ASSERT_TRUE(queue_->push_message(gen, "c3", 3, "\"other stream\""));
  ASSERT_TRUE(queue_->push_message(gen, "c2", 3, "\"disconnected\""));
  sink_.take();
  EXPECT_EQ(take_all(), (std::vector<std::string>{"\"first\"", "reply 7", "8", "9", "\"other stream\"",
                                                  "\"disconnected\""}))
      << "the newest three of c2, the reply and c3 in their places";
}

TEST_F(QueueTest, AStreamWithoutACountBoundIsBoundInBytes) {
  const auto gen = queue_->generation();
  ASSERT_TRUE(queue_->push_message(gen, "e", 0, "0"));
  pump();
  const std::string mib(std::size_t{1} << 20, 'x');
  // A keep of 0 leaves the byte bound in force. These texts are not JSON and could not pass
  // through take_all(), but the huge message further down pushes out those still waiting before it
  // is called.
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(queue_->push_message(gen, "e", 0, std::to_string(i) + "," + mib));
  EXPECT_LE(queue_->backlog().message_bytes, PageQueue::kStreamBytes);
  // The lower limit shows that dropping stops once the stream fits: what waits may fall short of
  // the bound by two MiB at most.
  EXPECT_GE(queue_->backlog().message_bytes, PageQueue::kStreamBytes - 2 * mib.size());
  // A message larger than the bound still goes, alone.
  const std::string huge(PageQueue::kStreamBytes + 1, 'y');
  ASSERT_TRUE(queue_->push_message(gen, "e", 0, "\"" + huge + "\""));
  EXPECT_EQ(queue_->backlog().items, 1u);
  sink_.take();
  const auto got = take_all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "0");
  // The two extra bytes are the quotes around the string.
  EXPECT_EQ(got[1].size(), huge.size() + 2);
}

TEST_F(QueueTest, ChannelsAndSubscriptionsCarryThePagesBound) {
  auto listeners = std::make_shared<EventListeners>();
  // No listener gives nullopt, which differs from 0: the first means that nobody wants the event,
  // the second that somebody wants it without a count bound.
  EXPECT_EQ(listeners->keep_for("harbinet://proxy-entry"), std::nullopt);
  listeners->listen("harbinet://proxy-entry", 1, 2);
  EXPECT_EQ(listeners->keep_for("harbinet://proxy-entry"), 2u);
  listeners->listen("harbinet://proxy-entry", 2, 1);
  EXPECT_EQ(listeners->keep_for("harbinet://proxy-entry"), 2u) << "the larger need serves both";
  listeners->listen("harbinet://mock-hit", 3);
  listeners->listen("harbinet://mock-hit", 4, 5);
  // Listener 3 named no bound, which counts as 0 and outweighs the 5 of listener 4. Taking the
  // plain maximum would give 5 and lose payloads that listener 3 needs.
  EXPECT_EQ(listeners->keep_for("harbinet://mock-hit"), 0u) << "one listener needs every payload";

  PageEvents events(queue_, listeners);
  auto call = std::make_unique<ShellCall>(queue_, 5, "sse_connect",
                                          json{{"onFrame", {{"__harbinetChannel", 9}, {"keep", 3}}}});
  auto channel = call->channel("onFrame");
  ASSERT_TRUE(channel);
  ASSERT_TRUE((*channel)->send("0"));
  // This puts frame 0 in flight, so the pushes below pile up and the bounds have something to
  // drop.
  pump();
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE((*channel)->send(std::to_string(i)));
    events.emit("harbinet://proxy-entry", std::to_string(i));
    events.emit("harbinet://mock-hit", std::to_string(i));
  }
  sink_.take();
  std::vector<std::string> frames, entries, hits;
  for (const std::string& item : take_all()) {
    const json j = json::parse(item);
    if (j.contains("c")) frames.push_back(j["m"].dump());
    else if (j["e"] == "harbinet://proxy-entry") entries.push_back(j["p"].dump());
    else hits.push_back(j["p"].dump());
  }
  // The channel asked for 3, so 8, 9 and 10 follow the frame already in flight. The proxy-entry
  // listeners need 2 at most, which leaves 9 and 10, while mock-hit keeps all ten.
  EXPECT_EQ(frames, (std::vector<std::string>{"0", "8", "9", "10"}));
  EXPECT_EQ(entries, (std::vector<std::string>{"9", "10"}));
  EXPECT_EQ(hits.size(), 10u);
}

TEST_F(QueueTest, BatchesKeepTheirIntervalAndRepliesDoNot) {
  // The interval is in microseconds, here 60 * 1000000. The first batch has no predecessor and
  // goes at once; the second would have to wait a minute.
  queue_->set_batch_interval(60 * G_USEC_PER_SEC);  // longer than the test
  const auto gen = queue_->generation();
  ASSERT_TRUE(queue_->push_message(gen, "s", 0, "1"));
  pump();
  sink_.take();
  queue_->push_reply(9, true, "null");
  ASSERT_TRUE(queue_->push_message(gen, "s", 0, "2"));
  ASSERT_TRUE(queue_->push_message(gen, "s", 0, "3"));
  pump();
  ASSERT_EQ(sink_.log.size(), 2u) << "the reply goes at once, the second batch waits for its turn";
  EXPECT_TRUE(sink_.log[1].reply);
  queue_->set_batch_interval(0);
  queue_->flush();
  pump();
  ASSERT_EQ(sink_.log.size(), 3u);
  EXPECT_EQ(sink_.log[2].text, "[2,3]") << "what waited went as one batch";
}

TEST(BatchArguments, HoldTheTextAsTheCallersOwnReference) {
  // The é takes two bytes in UTF-8, so the length check below compares bytes and not characters.
  const std::string batch = R"([{"c":1,"m":"café"},{"e":"x","p":null}])";
  GVariant* args = batch_arguments(batch);
  ASSERT_NE(args, nullptr);
  EXPECT_FALSE(g_variant_is_floating(args)) << "the web view does not sink it: a floating one would leak";
  EXPECT_TRUE(g_variant_is_of_type(args, G_VARIANT_TYPE_VARDICT));
  GVariant* text = g_variant_lookup_value(args, "batch", G_VARIANT_TYPE_STRING);
  ASSERT_NE(text, nullptr);
  gsize length = 0;
  EXPECT_EQ(std::string(g_variant_get_string(text, &length)), batch);
  EXPECT_EQ(length, batch.size());
  // The lookup returned a reference of its own, which is released apart from the dictionary's.
  g_variant_unref(text);
  g_variant_unref(args);
}

TEST_F(QueueTest, EachSendersOrderSurvivesManyThreads) {
  constexpr int kThreads = 6;
  constexpr int kEach = 400;
  const auto gen = queue_->generation();
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      // Each thread sends under its own number as channel id and sets no keep count, so the test
      // can expect all 400 messages of each sender. Only the order within a sender is fixed; how
      // the threads interleave is not.
      PageChannel channel(queue_, gen, static_cast<std::uint64_t>(t));
      for (int i = 0; i < kEach; ++i) channel.send(std::to_string(i));
    });
  }
  // The senders finish before the first pump, so the sink and its log are touched by this thread
  // alone.
  for (auto& s : senders) s.join();
  std::vector<std::vector<int>> seen(kThreads);
  for (int round = 0; round < 1000; ++round) {
    pump();
    const bool idle = sink_.log.empty() && sink_.pending.empty();
    for (auto& e : sink_.log) {
      // No replies are pushed in this test, so each entry holds a JSON array. The channel id
      // serves as the index of the sender.
      for (const json& item : json::parse(e.text)) seen[item["c"].get<int>()].push_back(item["m"].get<int>());
    }
    sink_.log.clear();
    if (idle) break;
    sink_.take();
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach)) << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "sender " << t;
  }
}

}  // namespace
}  // namespace harbinet::shell

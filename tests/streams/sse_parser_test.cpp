/*
 * Exercises an incremental parser for server-sent events with bodies cut into chunks. parse_chunks
 * drives one parser through a list of views and gathers the dispatched events, the limit it met
 * and whatever finish() still hands out. The first test compares that result over many cuts of the
 * same body; the others probe the payload budget of one event and the size of the line buffer.
 * Chunks are views, so the body they point into has to outlive the parse.
 */
#include "src/streams/sse_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbinet {
namespace {

// limit is the answer of the last feed made. flushed is data that no blank line had closed; it
// comes from finish(), not feed(), and so stays apart from events.
struct Parsed {
  std::vector<SseEvent> events;
  SseLimit limit = SseLimit::None;
  std::optional<SseEvent> flushed;
};

// Feeds the chunks in order, stopping at the first limit, then finishes.
Parsed parse_chunks(const std::vector<std::string_view>& chunks) {
  SseParser parser;
  Parsed out;
  for (auto chunk : chunks) {
    out.limit = parser.feed(chunk, out.events);
    if (out.limit != SseLimit::None) break;
  }
  out.flushed = parser.finish();
  return out;
}

std::vector<std::string_view> whole(std::string_view body) { return {body}; }

std::vector<std::string_view> bytewise(std::string_view body) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < body.size(); ++i) out.push_back(body.substr(i, 1));
  return out;
}

struct LineCase {
  const char* name;
  std::string body;
  std::vector<SseEvent> events;
  std::optional<SseEvent> flushed;
};

// The same body gives the same events however the chunks fall: in one
// piece, byte by byte, and split in two at every position.
TEST(SseParser, LinesAndFieldsWhereverTheChunksBreak) {
  // Once an id is given, the event type reads "type#id". The id outlives a dispatch, the type does
  // not: "event: tick" with "id: 7" gives "tick#7", and the next event is "message#7". An event
  // flushed at the end goes without the id: "last", despite "id: 3".
  const std::vector<LineCase> cases = {
      {"two data lines joined by LF", "data: a\ndata: b\n\n", {{"message", "a\nb"}}, std::nullopt},
      {"type and id, the id carried over",
       "event: tick\nid: 7\ndata: x\n\ndata: y\n\n",
       {{"tick#7", "x"}, {"message#7", "y"}},
       std::nullopt},
      {"no space after the colon keeps the whole value; of two spaces one stays",
       "data:a\n\ndata:  b\n\n",
       {{"message", "a"}, {"message", " b"}},
       std::nullopt},
      {"CR LF reads like LF", "event: t\r\ndata: a\r\ndata: b\r\n\r\n", {{"t", "a\nb"}}, std::nullopt},
      {"a lone CR is an ordinary byte; only one CR before LF goes",
       "data: a\rb\r\r\n\n",
       {{"message", "a\rb\r"}},
       std::nullopt},
      {"a blank line without data keeps the type", "event: t\n\n\ndata: x\n\n", {{"t", "x"}}, std::nullopt},
      {"type and id are trimmed; an empty type stays empty",
       "event: \t spaced \t\nid:  9 \ndata: x\n\nevent:\ndata: y\n\n",
       {{"spaced#9", "x"}, {"#9", "y"}},
       std::nullopt},
      {"a dispatch resets the type to message", "event: t\ndata: 1\n\ndata: 2\n\n", {{"t", "1"}, {"message", "2"}},
       std::nullopt},
      {"comments, retry, unknown fields, a bare name and other case are ignored",
       ": comment\nretry: 10\nfoo: bar\ndata\nDATA: no\nEvent: no\ndata: kept\n\n",
       {{"message", "kept"}},
       std::nullopt},
      {"empty data lines are lines of their own", "data:\n\ndata:\ndata:\n\n", {{"message", ""}, {"message", "\n"}},
       std::nullopt},
      {"bad UTF-8 is replaced", "data: a\xff" "b\n\n", {{"message", "a\xEF\xBF\xBD" "b"}}, std::nullopt},
      {"data without its blank line is flushed at the end under the plain type",
       "id: 3\nevent: last\ndata: tail\n",
       {},
       SseEvent{"last", "tail"}},
      {"an unfinished last line is never read", "data: a\n\ndata: b", {{"message", "a"}}, std::nullopt},
      {"the id alone makes no event", "id: 1\n\n", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string_view>> splits = {whole(c.body), bytewise(c.body)};
    const std::string_view body = c.body;
    // A body of n bytes gives n - 1 such pairs, among them cuts inside a field name, between CR
    // and LF, and between the two line ends that close an event.
    for (std::size_t at = 1; at < body.size(); ++at) splits.push_back({body.substr(0, at), body.substr(at)});
    for (const auto& chunks : splits) {
      const Parsed p = parse_chunks(chunks);
      ASSERT_EQ(p.limit, SseLimit::None) << chunks.size() << " chunks";
      ASSERT_EQ(p.events, c.events) << chunks.size() << " chunks";
      ASSERT_EQ(p.flushed, c.flushed) << chunks.size() << " chunks";
    }
  }
}

std::string repeat(std::string_view line, std::size_t count) {
  std::string out;
  out.reserve(line.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += line;
  return out;
}

// `count` lines "data: " followed by `length` bytes.
std::string data_lines(std::size_t count, std::size_t length) {
  return repeat("data: " + std::string(length, 'x') + "\n", count);
}

// Every data line counts its length plus one: the budget is what the event
// would hold with its line ends, and empty lines use it up as well.
TEST(SseParser, EventPayloadLimit) {
  struct Case {
    const char* name;
    std::string lines;  // data lines of one event, before its blank line
    bool over;
  };
  // A line of half - 1 bytes costs half, so two of them use the budget exactly. Lines of half - 1
  // and half bytes cost half + (half + 1), one too many.
  const std::size_t half = kSsePayloadLimit / 2;
  const std::vector<Case> cases = {
      {"two lines that use the budget exactly", data_lines(2, half - 1), false},
      {"one byte more", data_lines(1, half - 1) + data_lines(1, half), true},
      {"data lines of 2097153 bytes in all", data_lines(1, 1048576) + data_lines(1, 1048577), true},
      {"2097152 empty data lines fit", repeat("data:\n", kSsePayloadLimit), false},
      {"one empty data line more does not", repeat("data:\n", kSsePayloadLimit + 1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fed in pieces no larger than the HTTP client delivers.
    const std::string body = "data: before\n\n" + c.lines + "\ndata: after\n\n";
    std::vector<std::string_view> chunks;
    // The leading event costs 7 for its six letters. The exact cases still fit after it, which
    // shows that the count starts again with each event.
    for (std::size_t at = 0; at < body.size(); at += 65536) chunks.push_back(std::string_view(body).substr(at, 65536));
    const Parsed p = parse_chunks(chunks);
    ASSERT_GE(p.events.size(), 1u);
    EXPECT_EQ(p.events.front(), (SseEvent{"message", "before"}));
    if (c.over) {
      EXPECT_EQ(p.limit, SseLimit::Payload);
      EXPECT_EQ(p.events.size(), 1u) << "the event over the limit is dropped, nothing after it is read";
      EXPECT_EQ(p.flushed, std::nullopt) << "the dropped event is not flushed";
    } else {
      EXPECT_EQ(p.limit, SseLimit::None);
      ASSERT_EQ(p.events.size(), 3u);
      // Two lines of half - 1 bytes and the LF between them make 2 * half - 1 bytes. Empty lines
      // come to the same: as many as the budget allows, joined by one LF fewer.
      EXPECT_EQ(p.events[1].data.size(), kSsePayloadLimit - 1);  // the budget less the last line end
      EXPECT_EQ(p.events[2], (SseEvent{"message", "after"}));
    }
  }
}

TEST(SseParser, LineBufferLimitCountsThePendingLineAndTheChunk) {
  const std::string head = "data: " + std::string(kSseLineBufferLimit - 6, 'x');  // exactly the limit, no LF
  {
    SCOPED_TRACE("the limit itself is allowed; one byte more is not, even the one that ends the line");
    SseParser parser;
    std::vector<SseEvent> events;
    EXPECT_EQ(parser.feed(head, events), SseLimit::None);
    EXPECT_EQ(parser.pending_bytes(), kSseLineBufferLimit);
    // The LF counts towards the buffer before it can complete the line: limit + 1 is over, and the
    // line gives no event.
    EXPECT_EQ(parser.feed("\n", events), SseLimit::LineBuffer);
    EXPECT_TRUE(parser.stopped());
    EXPECT_TRUE(events.empty());
  }
  {
    SCOPED_TRACE("complete lines leave the buffer, so a long stream of short lines never reaches it");
    SseParser parser;
    std::vector<SseEvent> events;
    // One event per block: 1000 lines of 107 bytes and a blank line, 107001 bytes. A hundred
    // blocks pass ten million bytes, yet nothing stays pending because each ends in LF.
    const std::string block = data_lines(1000, 100) + "\n";
    for (int i = 0; i < 100; ++i) ASSERT_EQ(parser.feed(block, events), SseLimit::None);
    EXPECT_EQ(events.size(), 100u);
    EXPECT_EQ(parser.pending_bytes(), 0u);
  }
  {
    SCOPED_TRACE("after the limit the pending data is still flushed and later chunks are ignored");
    SseParser parser;
    std::vector<SseEvent> events;
    EXPECT_EQ(parser.feed("event: t\ndata: pending\n", events), SseLimit::None);
    // The two complete lines have left the buffer, so head fills it exactly; the 4 bytes of "more"
    // then go over.
    EXPECT_EQ(parser.feed(head, events), SseLimit::None);
    EXPECT_EQ(parser.feed("more", events), SseLimit::LineBuffer);
    // A stopped parser answers None and does not repeat the limit, so a caller must act on the
    // first report or ask stopped(). Were this chunk read, its blank line would dispatch an event.
    EXPECT_EQ(parser.feed("\n\ndata: later\n\n", events), SseLimit::None);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(parser.finish(), (SseEvent{"t", "pending"}));
    EXPECT_EQ(parser.finish(), std::nullopt) << "given out once";
  }
}

}  // namespace
}  // namespace harbinet

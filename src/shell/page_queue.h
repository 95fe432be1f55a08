#pragma once
// The one queue from the shell to the page. Call answers, channel messages
// and events are pushed from any thread and handed to the page on the GTK
// main context, in the order they were pushed: consecutive messages go as
// one batch, and nothing after a batch is handed over before the page has
// taken that batch.
//
// Messages belong to a page generation: when the page is replaced (reload,
// new document) the generation moves on, queued messages of the old page
// are dropped and its channels stop accepting messages.
//
// Messages belong to a stream (one channel, or one event name). A page that
// cannot keep up never makes the queue grow without limit: of each stream
// at most `keep` messages (when the page asked for a bound) and about
// kStreamBytes wait, the oldest waiting ones are dropped first, and the
// newest is always kept (a stream's last message, such as the end of a
// session, is never lost). Replies are never dropped.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

namespace harbinet::shell {

// The answer to one of the page's calls: resolved (ok) or rejected with
// `json`, a JSON text in valid UTF-8; for a resolve_split answer, with the
// texts left out of it (wire::LongTexts) and the length of each part, the
// JSON first, in UTF-16 code units (as the page counts).
struct PageAnswer {
  bool ok = false;
  std::string json;
  std::string marker;
  std::vector<std::string> texts;
  std::vector<std::size_t> units;

  std::size_t bytes() const;
};

// The length of valid UTF-8 `s` in UTF-16 code units.
std::size_t utf16_length(std::string_view s);

class PageSink {
 public:
  virtual ~PageSink() = default;
  // Answers the page's call `reply_id`.
  virtual void reply(std::uint64_t reply_id, PageAnswer answer) = 0;
  // Hands a batch (a JSON array text) to the page. `done` must be called
  // once, on the main context, when the page has taken it or failed to.
  virtual void deliver(std::string batch, std::function<void()> done) = 0;
};

// The arguments of the page's receive(batch): a dictionary {"batch": <the
// text>} that holds `batch` without copying it, as a full reference (not
// floating) for the caller to drop once the web view has been handed it:
// the web view takes its own reference, and the text is freed when the last
// one goes.
GVariant* batch_arguments(std::string batch);

class PageQueue : public std::enable_shared_from_this<PageQueue> {
 public:
  // Largest batch: this many items or (roughly) this many bytes.
  static constexpr std::size_t kBatchItems = 512;
  static constexpr std::size_t kBatchBytes = std::size_t{4} << 20;
  // What one stream may have waiting, at most (its newest message is kept
  // whatever its size).
  static constexpr std::size_t kStreamBytes = std::size_t{32} << 20;
  // Once this many message bytes have gone through and the queue is empty
  // again, the freed memory is handed back to the system.
  static constexpr std::size_t kReleaseAfterBytes = std::size_t{16} << 20;

  // `context`: where the page is served (null: the default main context).
  static std::shared_ptr<PageQueue> create(GMainContext* context = nullptr);
  ~PageQueue();
  PageQueue(const PageQueue&) = delete;
  PageQueue& operator=(const PageQueue&) = delete;

  // On the main context. Until a sink is set, everything waits in the queue.
  void set_sink(PageSink* sink);
  // Batches of messages follow each other at least this far apart (what
  // arrives meanwhile joins the next one); a reply waits only for the
  // messages before it. None by default.
  void set_batch_interval(gint64 microseconds);

  // Any thread.
  void push_reply(std::uint64_t reply_id, PageAnswer answer);
  // `json` must be valid UTF-8.
  void push_reply(std::uint64_t reply_id, bool ok, std::string json);
  // Any thread; false (and nothing queued) when `generation` is not the
  // current page's. `stream` names the channel or event the item belongs
  // to; `keep` bounds how many of its messages may wait (0: only the byte
  // bound applies).
  bool push_message(std::uint64_t generation, std::string_view stream, std::size_t keep, std::string item);
  std::uint64_t generation() const;

  // What waits now (replies and messages), for tests and the benches.
  struct Backlog {
    std::size_t items = 0;
    std::size_t slots = 0;  // items and the dropped ones not yet swept out
    std::size_t message_bytes = 0;
    std::uint64_t dropped = 0;  // messages dropped so far
  };
  Backlog backlog() const;

  // On the main context: the page was replaced.
  void begin_generation();

  // On the main context: hands over what is queued (normally run from the
  // idle source that a push schedules).
  void flush();

 private:
  explicit PageQueue(GMainContext* context);
  struct Stream {
    std::deque<std::uint64_t> waiting;  // seq of each waiting message, oldest first
    std::size_t bytes = 0;
  };
  using Streams = std::map<std::string, Stream, std::less<>>;
  struct Item {
    std::uint64_t seq = 0;
    bool reply = false;
    bool dropped = false;                // a message dropped while it waited
    std::uint64_t key = 0;               // reply id, or the message's generation
    std::string text;                    // a message
    Streams::iterator stream;            // ... and its stream
    std::unique_ptr<PageAnswer> answer;  // a reply
  };
  void drop_oldest_locked(Stream& stream);
  // The message at the front leaves the queue (its stream forgets it).
  std::string take_front_message_locked();
  void compact_locked();
  void schedule_locked(gint64 delay_us = 0);
  void delivered();
  void release_if_drained_locked();

  GMainContext* context_;
  mutable std::mutex mutex_;
  gint64 batch_interval_us_ = 0;
  gint64 last_batch_us_ = 0;
  std::deque<Item> items_;
  Streams streams_;
  std::uint64_t next_seq_ = 1;
  std::size_t dropped_waiting_ = 0;  // dropped items still in items_
  std::size_t message_bytes_ = 0;
  std::size_t passed_since_release_ = 0;  // message bytes pushed since the last release
  std::uint64_t dropped_total_ = 0;
  PageSink* sink_ = nullptr;
  std::uint64_t generation_ = 1;
  bool scheduled_ = false;
  bool in_flight_ = false;
};

}  // namespace harbinet::shell

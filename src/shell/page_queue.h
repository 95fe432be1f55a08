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
#include <cstdint>
#include <deque>
#include <functional>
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

class PageQueue : public std::enable_shared_from_this<PageQueue> {
 public:
  // Largest batch: this many items or (roughly) this many bytes.
  static constexpr std::size_t kBatchItems = 512;
  static constexpr std::size_t kBatchBytes = std::size_t{4} << 20;

  // `context`: where the page is served (null: the default main context).
  static std::shared_ptr<PageQueue> create(GMainContext* context = nullptr);
  ~PageQueue();
  PageQueue(const PageQueue&) = delete;
  PageQueue& operator=(const PageQueue&) = delete;

  // On the main context. Until a sink is set, everything waits in the queue.
  void set_sink(PageSink* sink);

  // Any thread.
  void push_reply(std::uint64_t reply_id, PageAnswer answer);
  // `json` must be valid UTF-8.
  void push_reply(std::uint64_t reply_id, bool ok, std::string json);
  // Any thread; false (and nothing queued) when `generation` is not the
  // current page's.
  bool push_message(std::uint64_t generation, std::string item);
  std::uint64_t generation() const;

  // On the main context: the page was replaced.
  void begin_generation();

  // On the main context: hands over what is queued (normally run from the
  // idle source that a push schedules).
  void flush();

 private:
  explicit PageQueue(GMainContext* context);
  struct Item {
    bool reply = false;
    std::uint64_t key = 0;  // reply id, or the message's generation
    std::string text;       // a message
    PageAnswer answer;      // a reply
  };
  void schedule_locked();
  void delivered();

  GMainContext* context_;
  mutable std::mutex mutex_;
  std::deque<Item> items_;
  PageSink* sink_ = nullptr;
  std::uint64_t generation_ = 1;
  bool scheduled_ = false;
  bool in_flight_ = false;
};

}  // namespace harbinet::shell

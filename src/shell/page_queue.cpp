/*
 * Pushes append to items_ under mutex_ and post at most one idle source, which runs flush on the
 * page's context. Two flags pace it: scheduled_ while a source is pending, in_flight_ while the
 * page holds a batch. The lock is released around calls to the sink, and delivered starts the next
 * round.
 */
#include "src/shell/page_queue.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "src/shell/bridge.h"

namespace harbinet::shell {

namespace {

using WeakQueue = std::weak_ptr<PageQueue>;

// Every byte but a continuation byte starts a code point; those of four
// bytes take two code units.
std::size_t utf16_units_of(unsigned char c) {
  // For example, é (C3 A9) counts 1 + 0 and an emoji (F0 9F 98 80) counts 2 + 0 + 0 + 0.
  return static_cast<std::size_t>((c & 0xC0) != 0x80) + static_cast<std::size_t>(c >= 0xF0);
}

gboolean run_flush(gpointer data) {
  if (auto queue = static_cast<WeakQueue*>(data)->lock()) queue->flush();
  return G_SOURCE_REMOVE;
}

void drop_weak(gpointer data) { delete static_cast<WeakQueue*>(data); }

void post(GMainContext* context, const std::shared_ptr<PageQueue>& queue) {
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where redraws and input could hold answers back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The source holds only a weak reference, so a pending flush does not keep the queue alive;
  // drop_weak frees it with the source.
  g_source_set_callback(source, run_flush, new WeakQueue(queue), drop_weak);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace

std::shared_ptr<PageQueue> PageQueue::create(GMainContext* context) {
  return std::shared_ptr<PageQueue>(new PageQueue(context));
}

PageQueue::PageQueue(GMainContext* context)
    : context_(context != nullptr ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())) {}

PageQueue::~PageQueue() { g_main_context_unref(context_); }

void PageQueue::set_sink(PageSink* sink) {
  std::lock_guard lock(mutex_);
  sink_ = sink;
  // Pushes made without a sink scheduled nothing, so what has waited needs a start here.
  if (sink_ != nullptr && !items_.empty()) schedule_locked();
}

std::size_t PageAnswer::bytes() const {
  std::size_t n = json.size();
  for (const std::string& t : texts) n += t.size();
  return n;
}

std::size_t utf16_length(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t n = 0;
  std::size_t i = 0;
  // Takes eight bytes at a time; when no byte has its high bit set, all are ASCII and count one
  // unit each.
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & kHighBits) == 0) {
      n += 8;  // ASCII
      continue;
    }
    for (std::size_t k = i; k < i + 8; ++k) n += utf16_units_of(static_cast<unsigned char>(s[k]));
  }
  for (; i < s.size(); ++i) n += utf16_units_of(static_cast<unsigned char>(s[i]));
  return n;
}

void PageQueue::push_reply(std::uint64_t reply_id, PageAnswer answer) {
  std::lock_guard lock(mutex_);
  Item item;
  item.reply = true;
  item.key = reply_id;
  item.answer = std::move(answer);
  items_.push_back(std::move(item));
  schedule_locked();
}

void PageQueue::push_reply(std::uint64_t reply_id, bool ok, std::string json) {
  PageAnswer answer;
  answer.ok = ok;
  answer.json = std::move(json);
  push_reply(reply_id, std::move(answer));
}

bool PageQueue::push_message(std::uint64_t generation, std::string item) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return false;
  items_.push_back(Item{false, generation, std::move(item), {}});
  schedule_locked();
  return true;
}

std::uint64_t PageQueue::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void PageQueue::begin_generation() {
  std::lock_guard lock(mutex_);
  ++generation_;
  std::deque<Item> kept;
  for (Item& item : items_) {
    // Replies survive the change of page, in their old order.
    if (item.reply) kept.push_back(std::move(item));
  }
  items_ = std::move(kept);
}

void PageQueue::schedule_locked() {
  if (scheduled_ || in_flight_ || sink_ == nullptr) return;
  scheduled_ = true;
  post(context_, shared_from_this());
}

void PageQueue::flush() {
  std::unique_lock lock(mutex_);
  scheduled_ = false;
  while (!in_flight_ && sink_ != nullptr && !items_.empty()) {
    if (items_.front().reply) {
      Item item = std::move(items_.front());
      items_.pop_front();
      PageSink* sink = sink_;
      lock.unlock();
      // Called unlocked, because the sink may push again and the mutex is not recursive.
      sink->reply(item.key, std::move(item.answer));
      lock.lock();
      continue;
    }
    std::vector<std::string> batch;
    std::size_t bytes = 0;
    // The size is tested before adding, so a message larger than the byte limit still goes out,
    // and a batch may overshoot by its last item.
    while (!items_.empty() && !items_.front().reply && batch.size() < kBatchItems && bytes < kBatchBytes) {
      Item item = std::move(items_.front());
      items_.pop_front();
      if (item.key != generation_) continue;
      bytes += item.text.size();
      batch.push_back(std::move(item.text));
    }
    if (batch.empty()) continue;
    // Set before the sink is called, since `done` may run inside deliver; setting it later would
    // leave the queue stuck.
    in_flight_ = true;
    PageSink* sink = sink_;
    std::weak_ptr<PageQueue> self = weak_from_this();
    lock.unlock();
    sink->deliver(batch_text(batch), [self] {
      if (auto queue = self.lock()) queue->delivered();
    });
    return;
  }
}

void PageQueue::delivered() {
  std::lock_guard lock(mutex_);
  in_flight_ = false;
  if (!items_.empty()) schedule_locked();
}

}  // namespace harbinet::shell

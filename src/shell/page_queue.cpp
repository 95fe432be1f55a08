/*
 * Pushes append items under one mutex and schedule a GLib source on the main context, where flush
 * hands over replies one by one and runs of messages as a batch. At most one batch is in flight:
 * flush returns after deliver, and the sink's done callback leads to delivered, which schedules
 * the next pass. The mutex is released around the calls to the sink's reply and deliver, so a sink
 * may push or call done from inside them without a deadlock. Methods ending in _locked expect the
 * caller to hold the mutex.
 */
#include "src/shell/page_queue.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "src/runtime/allocator.h"
#include "src/shell/bridge.h"

namespace harbinet::shell {

namespace {

using WeakQueue = std::weak_ptr<PageQueue>;

// Every byte but a continuation byte starts a code point; those of four
// bytes take two code units.
std::size_t utf16_units_of(unsigned char c) {
  // A two-byte character counts 1 + 0; a four-byte one counts 2 + 0 + 0 + 0, its surrogate pair.
  return static_cast<std::size_t>((c & 0xC0) != 0x80) + static_cast<std::size_t>(c >= 0xF0);
}

// The source holds a weak reference, so a pending flush neither keeps the queue alive nor touches
// a destroyed one.
gboolean run_flush(gpointer data) {
  if (auto queue = static_cast<WeakQueue*>(data)->lock()) queue->flush();
  return G_SOURCE_REMOVE;
}

void drop_weak(gpointer data) { delete static_cast<WeakQueue*>(data); }

void post(GMainContext* context, const std::shared_ptr<PageQueue>& queue, gint64 delay_us) {
  // Rounded up to whole milliseconds so the timer does not fire early: 1500 us gives (1500 + 999)
  // / 1000 = 2 ms.
  GSource* source = delay_us > 0 ? g_timeout_source_new(static_cast<guint>((delay_us + 999) / 1000))
                                 : g_idle_source_new();
  // Idle sources start at a lower priority, which would let other main loop work hold the page's
  // traffic back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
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

void PageQueue::set_batch_interval(gint64 microseconds) {
  std::lock_guard lock(mutex_);
  batch_interval_us_ = microseconds;
}

PageQueue::~PageQueue() { g_main_context_unref(context_); }

void PageQueue::set_sink(PageSink* sink) {
  std::lock_guard lock(mutex_);
  sink_ = sink;
  // Pushes made without a sink schedule nothing, so what already waits needs its flush started
  // here.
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

GVariant* batch_arguments(std::string batch) {
  // A string's serialised form is its bytes and a NUL.
  batch.push_back('\0');
  // Moved to the heap before data() is taken: a short string keeps its bytes inside the object, so
  // moving it later would change the address.
  auto* held = new std::string(std::move(batch));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             +[](gpointer p) { delete static_cast<std::string*>(p); }, held);
  // TRUE makes GLib skip its check of the bytes, so the batch must be valid UTF-8 with no NUL
  // inside.
  GVariant* text = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
  g_bytes_unref(bytes);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "batch", text);
  // The web view does not take a floating reference over: it is ours to drop.
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

void PageQueue::push_reply(std::uint64_t reply_id, PageAnswer answer) {
  std::lock_guard lock(mutex_);
  Item item;
  item.seq = next_seq_++;
  item.reply = true;
  item.key = reply_id;
  item.answer = std::make_unique<PageAnswer>(std::move(answer));
  items_.push_back(std::move(item));
  schedule_locked();
}

void PageQueue::push_reply(std::uint64_t reply_id, bool ok, std::string json) {
  PageAnswer answer;
  answer.ok = ok;
  answer.json = std::move(json);
  push_reply(reply_id, std::move(answer));
}

bool PageQueue::push_message(std::uint64_t generation, std::string_view stream, std::size_t keep,
                             std::string text) {
  std::lock_guard lock(mutex_);
  // Tested under the same lock that begin_generation takes, so no message of the old page can slip
  // in after the sweep.
  if (generation != generation_) return false;
  auto s = streams_.find(stream);
  if (s == streams_.end()) s = streams_.emplace(std::string(stream), Stream{}).first;
  const std::size_t size = text.size();
  Item item;
  item.seq = next_seq_++;
  item.key = generation;
  item.text = std::move(text);
  item.stream = s;
  s->second.waiting.push_back(item.seq);
  s->second.bytes += size;
  message_bytes_ += size;
  passed_since_release_ += size;
  items_.push_back(std::move(item));
  Stream& st = s->second;
  // With keep 2, a third message makes 3 > 2 and the oldest goes. Stopping at size 1 spares the
  // newest even when it alone exceeds kStreamBytes.
  while (st.waiting.size() > 1 && ((keep != 0 && st.waiting.size() > keep) || st.bytes > kStreamBytes)) {
    drop_oldest_locked(st);
  }
  // Dropped items stay as empty slots until they outnumber the rest: 1500 among 2500 are swept,
  // 1500 among 4000 are not.
  if (dropped_waiting_ > 1024 && dropped_waiting_ * 2 > items_.size()) compact_locked();
  schedule_locked();
  return true;
}

void PageQueue::drop_oldest_locked(Stream& stream) {
  const std::uint64_t seq = stream.waiting.front();
  stream.waiting.pop_front();
  // Binary search works because items are appended with rising seq and removals keep their order.
  const auto it = std::lower_bound(items_.begin(), items_.end(), seq,
                                   [](const Item& item, std::uint64_t s) { return item.seq < s; });
  if (it == items_.end() || it->seq != seq) return;  // cannot happen: every waiting seq is queued
  const std::size_t size = it->text.size();
  // Swapping frees the buffer at once; clear() would keep its capacity.
  std::string().swap(it->text);
  it->dropped = true;
  stream.bytes -= size;
  message_bytes_ -= size;
  ++dropped_waiting_;
  ++dropped_total_;
}

void PageQueue::compact_locked() {
  std::erase_if(items_, [](const Item& item) { return item.dropped; });
  dropped_waiting_ = 0;
}

// The front must be a message that is not dropped; its seq is then also the first in its stream's
// waiting list.
std::string PageQueue::take_front_message_locked() {
  Item& item = items_.front();
  Stream& stream = item.stream->second;
  stream.waiting.pop_front();
  stream.bytes -= item.text.size();
  message_bytes_ -= item.text.size();
  if (stream.waiting.empty()) streams_.erase(item.stream);
  std::string text = std::move(item.text);
  items_.pop_front();
  return text;
}

std::uint64_t PageQueue::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

PageQueue::Backlog PageQueue::backlog() const {
  std::lock_guard lock(mutex_);
  return Backlog{items_.size() - dropped_waiting_, items_.size(), message_bytes_, dropped_total_};
}

// Replies stay queued. in_flight_ is left as it is, so a batch already handed over still has to
// report done before anything else goes out.
void PageQueue::begin_generation() {
  std::lock_guard lock(mutex_);
  ++generation_;
  std::erase_if(items_, [](const Item& item) { return !item.reply; });
  streams_.clear();
  dropped_waiting_ = 0;
  message_bytes_ = 0;
}

void PageQueue::schedule_locked(gint64 delay_us) {
  if (scheduled_ || in_flight_ || sink_ == nullptr) return;
  scheduled_ = true;
  post(context_, shared_from_this(), delay_us);
}

void PageQueue::flush() {
  std::unique_lock lock(mutex_);
  scheduled_ = false;
  while (!in_flight_ && sink_ != nullptr && !items_.empty()) {
    if (items_.front().dropped) {
      items_.pop_front();
      --dropped_waiting_;
      continue;
    }
    if (items_.front().reply) {
      const std::uint64_t id = items_.front().key;
      std::unique_ptr<PageAnswer> answer = std::move(items_.front().answer);
      // Popped before the lock is released, so a nested flush cannot meet this item again.
      items_.pop_front();
      PageSink* sink = sink_;
      lock.unlock();
      sink->reply(id, std::move(*answer));
      answer.reset();
      lock.lock();
      continue;
    }
    if (batch_interval_us_ > 0) {
      const gint64 now = g_get_monotonic_time();
      // With an interval of 16000, a last batch at 10000 and now 20000, the next pass is 6000 us
      // away. Zero means that no batch has gone out yet.
      if (last_batch_us_ != 0 && now - last_batch_us_ < batch_interval_us_) {
        schedule_locked(last_batch_us_ + batch_interval_us_ - now);
        return;
      }
      last_batch_us_ = now;
    }
    std::vector<std::string> batch;
    std::size_t bytes = 0;
    // The byte limit is tested before a message is added, so the last one may carry the batch past
    // it.
    while (!items_.empty() && !items_.front().reply && batch.size() < kBatchItems && bytes < kBatchBytes) {
      if (items_.front().dropped) {
        items_.pop_front();
        --dropped_waiting_;
        continue;
      }
      std::string text = take_front_message_locked();
      bytes += text.size();
      batch.push_back(std::move(text));
    }
    if (batch.empty()) continue;
    // Set before unlocking, so that a push from another thread schedules no flush while the batch
    // is out.
    in_flight_ = true;
    PageSink* sink = sink_;
    std::weak_ptr<PageQueue> self = weak_from_this();
    lock.unlock();
    std::string text = batch_text(batch);
    // Frees the pieces before the sink runs, so they are not held beside the joined text.
    batch = {};
    sink->deliver(std::move(text), [self] {
      if (auto queue = self.lock()) queue->delivered();
    });
    return;
  }
  release_if_drained_locked();
}

void PageQueue::delivered() {
  std::lock_guard lock(mutex_);
  in_flight_ = false;
  if (!items_.empty()) {
    // Scheduling instead of flushing here avoids recursion when a sink calls done inside deliver.
    schedule_locked();
  } else {
    release_if_drained_locked();
  }
}

void PageQueue::release_if_drained_locked() {
  // Dropped messages count towards the threshold too, as their bytes were added when pushed.
  if (in_flight_ || !items_.empty() || passed_since_release_ < kReleaseAfterBytes) return;
  passed_since_release_ = 0;
  // After the batch in flight has been dropped by the sink, at low priority.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_LOW);
  g_source_set_callback(
      source,
      +[](gpointer) {
        release_free_memory();
        return gboolean(G_SOURCE_REMOVE);
      },
      nullptr, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
}

}  // namespace harbinet::shell

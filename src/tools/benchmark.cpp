#include "src/tools/benchmark.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cmath>
#include <compare>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "model/headers.h"
#include "model/uuid.h"
#include "src/runtime/watch.h"
#include "src/workspace/env.h"

namespace asio = boost::asio;

namespace harbinet {

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return static_cast<double>(ns) / 1e6;
}

class BenchmarkRun;

// One permit: the transfer it has in flight. A slot runs one transfer at a
// time and is reused for the next, so its fields belong to the transfer
// under way; on_done copies them out before the slot can start again. The
// engine holds the slot while its transfer runs; a slot with nothing more
// to send is simply let go.
class Slot final : public StreamHandler, public std::enable_shared_from_this<Slot> {
 public:
  Slot(std::shared_ptr<BenchmarkRun> run, HttpClient& client) : run_(std::move(run)), client_(client) {}

  HttpClient& client() const { return client_; }

  void begin(Clock::time_point start) {
    start_ = start;
    status_ = 0;
    head_ = false;
    bytes_ = 0;
  }

  ChunkAction on_head(ResponseHead head) override {
    status_ = head.status;
    head_ = true;
    return ChunkAction::Continue;
  }

  ChunkAction on_chunk(std::string_view data) override {
    const std::uint64_t room = kBodyCap - bytes_;
    bytes_ = data.size() >= room ? kBodyCap : bytes_ + data.size();
    return bytes_ >= kBodyCap ? ChunkAction::Stop : ChunkAction::Continue;
  }

  void on_done(TransferOutcome outcome) override;

 private:
  const std::shared_ptr<BenchmarkRun> run_;
  HttpClient& client_;
  Clock::time_point start_;
  std::uint16_t status_ = 0;
  bool head_ = false;
  std::uint64_t bytes_ = 0;
};

// The state of one benchmark, shared by its coroutine and its slots.
class BenchmarkRun : public std::enable_shared_from_this<BenchmarkRun> {
 public:
  BenchmarkRun(std::string run_id, CancelFlag flag, std::vector<HttpClient*> clients, BenchmarkRequestSource source,
               BenchmarkLimits limits, std::function<void(const BenchmarkProgress&)> on_progress,
               asio::any_io_executor executor, WatchSender<bool> done)
      : run_id_(std::move(run_id)),
        flag_(std::move(flag)),
        clients_(std::move(clients)),
        source_(std::move(source)),
        limits_(limits),
        on_progress_(std::move(on_progress)),
        executor_(std::move(executor)),
        done_(std::move(done)) {
    latencies_.reserve(static_cast<std::size_t>(limits_.total));
  }

  // Starts one slot per permit. The starter's own hold keeps the run from
  // being judged over while the first transfers are being started.
  void start(Clock::time_point start) {
    start_ = start;
    for (std::uint64_t i = 0; i < limits_.permits; ++i) {
      fill(std::make_shared<Slot>(shared_from_this(), *clients_[i % clients_.size()]));
    }
    release_hold();
  }

  // A slot's transfer has ended: its permit goes to the next request first,
  // then the ended one is counted.
  void transfer_ended(const std::shared_ptr<Slot>& slot, Clock::time_point began, std::optional<std::uint16_t> status,
                      bool engine_gone) {
    const double latency = ms_between(began, Clock::now());
    if (engine_gone) stop_spawning();
    if (std::holds_alternative<PreparedRequest>(source_)) {
      fill(slot);
    } else {
      // Resolving afresh draws random values and builds the whole request:
      // work for the runtime, not for the engine thread. The posted work
      // holds the run open until it has claimed or given up.
      hold();
      asio::post(executor_, [self = shared_from_this(), slot] {
        self->fill(slot);
        self->release_hold();
      });
    }
    record(status ? status_bucket(*status) : std::string(kNetworkErrorKey), status, latency);
    release_hold();
  }

  std::uint64_t completed() const { return completed_.load(); }
  std::uint64_t succeeded() const { return succeeded_.load(); }
  std::uint64_t failed() const { return failed_.load(); }

  // The latencies and the histogram, taken out (once the run is over).
  std::pair<std::vector<double>, CountMap> take_statistics() {
    std::lock_guard lock(stats_mu_);
    return {std::move(latencies_), std::move(histogram_)};
  }

 private:
  // Gives the slot its next request when there is one to send; a request
  // that cannot be built is counted at once and the slot tries the next.
  void fill(const std::shared_ptr<Slot>& slot) {
    for (;;) {
      if (!claim()) return;
      const auto began = Clock::now();
      auto request = next_benchmark_request(source_, slot->client());
      if (request) {
        slot->begin(began);
        slot->client().start(std::move(request.value().request), slot);
        return;
      }
      record(std::string(kBuildErrorKey), std::nullopt, ms_between(began, Clock::now()));
      release_hold();
    }
  }

  // Takes the next request for a free permit; false once spawning is over
  // (all sent, or the flag was seen). A claim holds the run open until its
  // request has been counted.
  bool claim() {
    std::lock_guard lock(spawn_mu_);
    if (stopped_) return false;
    if (spawned_ >= limits_.total || flag_->load()) {
      stopped_ = true;
      return false;
    }
    ++spawned_;
    ++holds_;
    return true;
  }

  void hold() {
    std::lock_guard lock(spawn_mu_);
    ++holds_;
  }

  void stop_spawning() {
    std::lock_guard lock(spawn_mu_);
    stopped_ = true;
  }

  void release_hold() {
    bool over = false;
    {
      std::lock_guard lock(spawn_mu_);
      over = --holds_ == 0 && stopped_;
    }
    if (over) done_.send(true);
  }

  void record(std::string key, std::optional<std::uint16_t> status, double latency) {
    if (status && *status >= 200 && *status <= 399) {
      succeeded_.fetch_add(1);
    } else {
      failed_.fetch_add(1);
    }
    try {
      std::lock_guard lock(stats_mu_);
      latencies_.push_back(latency);
      ++histogram_[std::move(key)];
    } catch (...) {
      // The counters alone count this request.
    }
    const std::uint64_t n = completed_.fetch_add(1) + 1;
    if (on_progress_ && (n == limits_.total || n % limits_.progress_step == 0)) {
      const BenchmarkElapsed elapsed = benchmark_elapsed(n, start_, Clock::now());
      BenchmarkProgress p{run_id_, n, limits_.total, succeeded_.load(), failed_.load(), elapsed.elapsedMs,
                          elapsed.perSecond};
      try {
        on_progress_(p);
      } catch (...) {
      }
    }
  }

  const std::string run_id_;
  const CancelFlag flag_;
  const std::vector<HttpClient*> clients_;
  const BenchmarkRequestSource source_;
  const BenchmarkLimits limits_;
  const std::function<void(const BenchmarkProgress&)> on_progress_;
  const asio::any_io_executor executor_;
  WatchSender<bool> done_;
  Clock::time_point start_;

  std::mutex spawn_mu_;
  std::uint64_t spawned_ = 0;
  std::uint64_t holds_ = 1;  // the starter's own, released at the end of start()
  bool stopped_ = false;

  std::atomic<std::uint64_t> completed_{0};
  std::atomic<std::uint64_t> succeeded_{0};
  std::atomic<std::uint64_t> failed_{0};

  std::mutex stats_mu_;
  std::vector<double> latencies_;
  CountMap histogram_;
};

void Slot::on_done(TransferOutcome outcome) {
  const auto began = start_;
  std::optional<std::uint16_t> status;
  if (head_) status = status_;
  // A transfer cancelled by the engine itself means the client is shutting
  // down: nothing more can be sent through it.
  const bool engine_gone = outcome.status == TransferStatus::Cancelled;
  run_->transfer_ended(shared_from_this(), began, status, engine_gone);
}

// Engines of each kind besides the shared client, made for benchmarks on
// first use and kept for the life of the process, stopped at exit as the
// shared ones are.
std::mutex g_engines_mu;
std::array<std::vector<HttpClient*>, 3> g_engines;
std::once_flag g_engines_atexit;

void stop_benchmark_engines() {
  for (auto& list : g_engines) {
    for (HttpClient* c : list) c->stop_at_exit();
  }
}

// The shared client first, then up to kBenchmarkEngines - 1 more of its
// kind, at most one per permit. An engine that cannot be made leaves fewer.
std::vector<HttpClient*> benchmark_clients(HttpClient& shared, std::uint64_t permits) {
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(permits, kBenchmarkEngines));
  std::vector<HttpClient*> out{&shared};
  std::lock_guard lock(g_engines_mu);
  auto& list = g_engines[static_cast<std::size_t>(shared.kind())];
  while (list.size() + 1 < wanted) {
    auto made = HttpClient::create(shared.kind());
    if (!made) break;
    std::call_once(g_engines_atexit, [] { std::atexit(&stop_benchmark_engines); });
    list.push_back(made.value().release());
  }
  for (std::size_t i = 0; i + 1 < wanted && i < list.size(); ++i) out.push_back(list[i]);
  return out;
}

}  // namespace

BenchmarkLimits benchmark_limits(std::uint64_t total_requests, std::uint64_t concurrency) {
  BenchmarkLimits l;
  l.total = std::clamp<std::uint64_t>(total_requests, 1, kMaxBenchmarkRequests);
  l.permits = std::clamp<std::uint64_t>(concurrency, 1, kMaxBenchmarkPermits);
  l.progress_step = std::max<std::uint64_t>(1, l.total / 25);
  return l;
}

AppResult<BenchmarkRequestSource> prepare_benchmark_request(HttpClient& client, const HttpRequestSpec& request,
                                                            const std::vector<EnvVariable>& variables) {
  if (request_uses_dynamic_values(request)) {
    auto check = prepare_request(client, request, variables);
    if (!check) return unexpected(std::move(check).error());
    return BenchmarkRequestSource(BenchmarkTemplate{request, variables});
  }
  auto built = build_request(resolve_request(request, variables));
  if (!built) return unexpected(std::move(built).error());
  return BenchmarkRequestSource(std::move(built).value());
}

AppResult<ClientRequest> next_benchmark_request(const BenchmarkRequestSource& source, HttpClient& client) {
  if (const auto* prepared = std::get_if<PreparedRequest>(&source)) return clone_prepared_request(*prepared, client);
  const auto& t = std::get<BenchmarkTemplate>(source);
  return prepare_request(client, t.request, t.variables);
}

std::string status_bucket(std::uint16_t status) {
  switch (status) {
    case 200: return "200";
    case 201: return "201";
    case 204: return "204";
    case 301: return "301";
    case 302: return "302";
    case 304: return "304";
    case 400: return "400";
    case 401: return "401";
    case 403: return "403";
    case 404: return "404";
    case 429: return "429";
    case 500: return "500";
    case 502: return "502";
    case 503: return "503";
    case 504: return "504";
    default: return std::to_string(status);
  }
}

double round_half_away(double x) { return std::round(x); }

double round2(double x) { return round_half_away(x * 100.0) / 100.0; }

double per_second(std::uint64_t count, std::uint64_t elapsed_ms) {
  return per_second(count, std::chrono::milliseconds(elapsed_ms));
}

double per_second(std::uint64_t count, std::chrono::nanoseconds elapsed) {
  const double seconds = std::max(static_cast<double>(elapsed.count()) / 1e9, 0.001);
  return round2(static_cast<double>(count) / seconds);
}

BenchmarkElapsed benchmark_elapsed(std::uint64_t count, Clock::time_point start, Clock::time_point now) {
  const auto elapsed = std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start),
                                std::chrono::nanoseconds::zero());
  const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return {static_cast<std::uint64_t>(whole_ms), per_second(count, elapsed)};
}

LatencyStats latency_stats(std::span<const double> sorted) {
  LatencyStats s;
  const std::size_t n = sorted.size();
  if (n == 0) return s;
  double sum = 0.0;
  for (double v : sorted) sum += v;
  const auto at = [&](double q) {
    const double index = round_half_away(q * static_cast<double>(n - 1));
    const auto i = static_cast<std::size_t>(std::clamp(index, 0.0, static_cast<double>(n - 1)));
    return sorted[i];
  };
  s.minMs = round2(sorted.front());
  s.maxMs = round2(sorted.back());
  s.avgMs = round2(sum / static_cast<double>(n));
  s.p50Ms = round2(at(0.50));
  s.p95Ms = round2(at(0.95));
  s.p99Ms = round2(at(0.99));
  return s;
}

asio::awaitable<AppResult<BenchmarkResult>> run_benchmark(BenchmarkConfig config, BenchmarkContext ctx) {
  const BenchmarkLimits limits = benchmark_limits(config.totalRequests, config.concurrency);
  auto client = shared_client(config.request.followRedirects, /*no_proxy=*/false);
  if (!client) co_return unexpected(std::move(client).error());
  HttpClient& http = *client.value();
  auto source = prepare_benchmark_request(http, config.request, config.envVariables);
  if (!source) co_return unexpected(std::move(source).error());

  const std::string run_id = new_uuid_v4();
  const CancelFlag flag = make_cancel_flag();
  register_cancel_flag(ctx.flags, run_id, flag);

  auto [done_tx, done_rx] = make_watch(false);
  auto executor = co_await asio::this_coro::executor;
  auto run = std::make_shared<BenchmarkRun>(run_id, flag, benchmark_clients(http, limits.permits),
                                            std::move(source).value(), limits,
                                            std::move(ctx.on_progress), executor, std::move(done_tx));
  const auto start = Clock::now();
  run->start(start);
  while (!done_rx.borrow()) {
    const bool changed = co_await done_rx.changed();
    if (!changed) break;
  }

  unregister_cancel_flag(ctx.flags, run_id);
  const auto finished = Clock::now();

  BenchmarkResult result;
  result.runId = run_id;
  result.totalRequests = limits.total;
  result.completed = run->completed();
  result.succeeded = run->succeeded();
  result.failed = run->failed();
  const BenchmarkElapsed elapsed = benchmark_elapsed(result.completed, start, finished);
  result.elapsedMs = elapsed.elapsedMs;
  auto [latencies, histogram] = run->take_statistics();
  std::sort(latencies.begin(), latencies.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  const LatencyStats stats = latency_stats(latencies);
  result.qps = elapsed.perSecond;
  result.cancelled = flag->load();
  result.minMs = stats.minMs;
  result.avgMs = stats.avgMs;
  result.p50Ms = stats.p50Ms;
  result.p95Ms = stats.p95Ms;
  result.p99Ms = stats.p99Ms;
  result.maxMs = stats.maxMs;
  result.statusHistogram = std::move(histogram);
  co_return result;
}

}  // namespace harbinet

#pragma once
// The load benchmark: one request sent many times with a bounded number in
// flight, measured as throughput, latency statistics and a histogram of
// outcomes, with progress messages while it runs and cancellation by id.
//
//   BenchmarkContext ctx{state.benchmark_flags, [&](const BenchmarkProgress& p) { send(p); }};
//   AppResult<BenchmarkResult> r = co_await run_benchmark(config, ctx);
//
// The requests go straight onto HTTP client engines of the request's kind
// (follow or no-follow): `permits` transfers are kept in flight, and each
// transfer's end (on its engine thread) starts the next one on the same
// engine, so no engine waits for a worker thread between two requests. One
// engine thread is one libcurl multi handle and tops out well below what a
// loopback server answers, so the permits are spread over the shared client
// and up to kBenchmarkEngines - 1 more clients of its kind, made for
// benchmarks on first use and kept, with their connection pools, for the
// life of the process. Bodies are counted and dropped. Without dynamic
// placeholders the request is resolved and built once and only copied for
// each send; with them every send is resolved afresh (on the runtime, off
// the engine threads).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "model/app_error.h"
#include "model/records.h"
#include "src/http/http_client.h"
#include "src/runtime/registry.h"

namespace harbinet {

inline constexpr std::uint64_t kMaxBenchmarkRequests = 2000;
inline constexpr std::uint64_t kMaxBenchmarkPermits = 64;
// Engine threads one benchmark spreads its transfers over (at most one per
// permit).
inline constexpr std::uint64_t kBenchmarkEngines = 8;
static_assert(kMaxBenchmarkPermits <= kPoolMaxConnections,
              "the clients' connection cache must hold every benchmark connection");

struct BenchmarkContext {
  // Where the benchmark's cancel flag is registered under its run id; may be null.
  std::shared_ptr<CancelFlagRegistry> flags;
  // Receives the progress messages, from any thread, possibly out of order;
  // may be empty.
  std::function<void(const BenchmarkProgress&)> on_progress;
};

// Fails only before anything is sent: the client cannot be had, or the
// request cannot be built.
boost::asio::awaitable<AppResult<BenchmarkResult>> run_benchmark(BenchmarkConfig config, BenchmarkContext ctx);

// ---- the parts, exposed for tests ----------------------------------------------

struct BenchmarkLimits {
  std::uint64_t total = 1;          // requests to send: 1..2000
  std::uint64_t permits = 1;        // in flight at once: 1..64
  std::uint64_t progress_step = 1;  // a progress message every this many completions
};

BenchmarkLimits benchmark_limits(std::uint64_t total_requests, std::uint64_t concurrency);

// What every send is made from: one built request that is copied, or the
// unresolved request and its variables, resolved and built for each send.
struct BenchmarkTemplate {
  HttpRequestSpec request;
  std::vector<EnvVariable> variables;
};
using BenchmarkRequestSource = std::variant<PreparedRequest, BenchmarkTemplate>;

AppResult<BenchmarkRequestSource> prepare_benchmark_request(HttpClient& client, const HttpRequestSpec& request,
                                                            const std::vector<EnvVariable>& variables);
AppResult<ClientRequest> next_benchmark_request(const BenchmarkRequestSource& source, HttpClient& client);

// The histogram key of a status code: its decimal text.
std::string status_bucket(std::uint16_t status);

inline constexpr std::string_view kBuildErrorKey = "BUILD_ERR";
inline constexpr std::string_view kNetworkErrorKey = "NETWORK_ERR";

struct LatencyStats {
  double minMs = 0.0;
  double avgMs = 0.0;
  double p50Ms = 0.0;
  double p95Ms = 0.0;
  double p99Ms = 0.0;
  double maxMs = 0.0;
};

// Over latencies sorted ascending; all 0 for none. Each figure is rounded
// to two decimals.
LatencyStats latency_stats(std::span<const double> sorted);

// The nearest integer, halves away from zero.
double round_half_away(double x);
// x rounded to two decimals: round_half_away(x * 100) / 100.
double round2(double x);
// count per second over elapsed_ms, with at least 1 ms: rounded to two decimals.
double per_second(std::uint64_t count, std::uint64_t elapsed_ms);
// The same over an elapsed time at the clock's full resolution, so that a
// short run's rate is not biased by whole milliseconds.
double per_second(std::uint64_t count, std::chrono::nanoseconds elapsed);

// What a benchmark reports of its time so far between two readings of the
// monotonic clock: whole milliseconds (truncated) for elapsedMs, and the
// rate over the exact interval for qps and currentQps.
struct BenchmarkElapsed {
  std::uint64_t elapsedMs = 0;
  double perSecond = 0.0;
};
BenchmarkElapsed benchmark_elapsed(std::uint64_t count, std::chrono::steady_clock::time_point start,
                                   std::chrono::steady_clock::time_point now);

}  // namespace harbinet

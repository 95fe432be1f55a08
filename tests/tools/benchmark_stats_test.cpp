// The benchmark's arithmetic and set-up: derived limits, rounding, rates,
// latency statistics, histogram keys, and which requests are built once.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "model/wire.h"
#include "src/tools/benchmark.h"

namespace harbinet {
namespace {

// The rows fit two independent clamps, the total to 1..2000 and the permits to 1..64, so 49
// requests still get 64 permits. The step fits total / 25 in whole numbers with a floor of 1: 49
// gives 1, 50 gives 2 and 2000 gives 80.
TEST(BenchmarkLimits, TotalPermitsAndProgressStep) {
  struct Case {
    std::uint64_t total_requests, concurrency;
    std::uint64_t total, permits, step;
  };
  // Each row sits on or beside a bound: zero is raised to 1, 65 permits drop to 64 and 5000
  // requests to 2000. The largest 64-bit values show that the limits are applied without wrapping
  // round.
  const Case cases[] = {
      {0, 0, 1, 1, 1},          {1, 1, 1, 1, 1},         {10, 4, 10, 4, 1},      {49, 64, 49, 64, 1},
      {50, 65, 50, 64, 2},      {100, 100, 100, 64, 4},  {2000, 8, 2000, 8, 80}, {5000, 1, 2000, 1, 80},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 2000, 64, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total_requests) + "/" + std::to_string(c.concurrency));
    const BenchmarkLimits l = benchmark_limits(c.total_requests, c.concurrency);
    EXPECT_EQ(l.total, c.total);
    EXPECT_EQ(l.permits, c.permits);
    EXPECT_EQ(l.progress_step, c.step);
  }
}

// 2.5 and 0.125 have exact binary forms, so these are true ties. Rounding to even would give 2 and
// 0.12 instead, while 1.5 gives 2 under either rule.
TEST(BenchmarkRounding, HalvesAwayFromZero) {
  EXPECT_EQ(round_half_away(2.5), 3.0);
  EXPECT_EQ(round_half_away(-2.5), -3.0);
  EXPECT_EQ(round_half_away(1.5), 2.0);
  EXPECT_EQ(round_half_away(0.49), 0.0);
  EXPECT_EQ(round2(0.125), 0.13);  // 12.5 exactly: away from zero, not to even
  EXPECT_EQ(round2(-0.125), -0.13);
  EXPECT_EQ(round2(3.14159), 3.14);
}

// The rate is count * 1000 / ms, with 0 ms counted as 1, then rounded to two decimals: 2000 in 16
// ms gives 125000, and 1 in 3 ms gives 333.33. The floor keeps a very short run from dividing by
// zero.
TEST(BenchmarkRounding, RatePerSecondHasAFloorOfOneMillisecond) {
  EXPECT_EQ(per_second(7, 0), 7000.0);
  EXPECT_EQ(per_second(7, 1), 7000.0);
  EXPECT_EQ(per_second(2000, 16), 125000.0);
  EXPECT_EQ(per_second(1, 3), 333.33);
  EXPECT_EQ(per_second(2, 3), 666.67);
  EXPECT_EQ(per_second(0, 50), 0.0);
}

// A fake clock: readings built from a fixed origin, so the figures depend
// only on the interval given.
TEST(BenchmarkRounding, RateUsesTheWholeIntervalWhileElapsedMsIsTruncated) {
  using namespace std::chrono;
  // The clock's epoch serves as the start. Just the difference between the two readings matters,
  // so no real time is read and the figures are the same on each run.
  const steady_clock::time_point t0{};
  struct Case {
    std::uint64_t count;
    nanoseconds interval;
    std::uint64_t elapsed_ms;
    double per_second;
  };
  // The two results come from one interval but lose different amounts of it. In the last row
  // 2.000999999 s is cut to 2000 ms, while the rate divides 3 by the full interval, 1.49925, and
  // rounds that to 1.5.
  const Case cases[] = {
      // 2,000 requests in 8.5 ms: whole milliseconds would say 250,000.
      {2000, microseconds(8500), 8, 235294.12},
      {2000, microseconds(7999), 7, 250031.25},
      {2000, microseconds(12001), 12, 166652.78},
      {2000, milliseconds(16), 16, 125000.0},
      // Below one millisecond the floor of 1 ms still holds.
      {7, microseconds(400), 0, 7000.0},
      {7, nanoseconds(0), 0, 7000.0},
      {0, milliseconds(50), 50, 0.0},
      {3, seconds(2) + nanoseconds(999999), 2000, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " in " + std::to_string(c.interval.count()) + " ns");
    const BenchmarkElapsed e = benchmark_elapsed(c.count, t0, t0 + c.interval);
    EXPECT_EQ(e.elapsedMs, c.elapsed_ms);
    EXPECT_DOUBLE_EQ(e.perSecond, c.per_second);
  }
  // A reading before the start (never expected of a monotonic clock) counts as none.
  EXPECT_EQ(benchmark_elapsed(5, t0 + milliseconds(3), t0).elapsedMs, 0u);
}

// A percentile p of n samples is the one at index rounded(p * (n - 1)), with no interpolation
// between neighbours. The samples here are already in ascending order.
TEST(BenchmarkLatencyStats, PercentilesByRoundedIndex) {
  {
    SCOPED_TRACE("none");
    // With no samples there is no index to pick and an average would divide by zero, so the
    // figures must come back as 0.
    const LatencyStats s = latency_stats({});
    EXPECT_EQ(s.minMs, 0.0);
    EXPECT_EQ(s.avgMs, 0.0);
    EXPECT_EQ(s.p50Ms, 0.0);
    EXPECT_EQ(s.p99Ms, 0.0);
    EXPECT_EQ(s.maxMs, 0.0);
  }
  {
    SCOPED_TRACE("one: every figure is it, rounded");
    const std::vector<double> one = {1.23456};
    const LatencyStats s = latency_stats(one);
    for (double v : {s.minMs, s.avgMs, s.p50Ms, s.p95Ms, s.p99Ms, s.maxMs}) EXPECT_EQ(v, 1.23);
  }
  {
    SCOPED_TRACE("four: p50 is the third (index rounded(1.5) = 2)");
    const std::vector<double> four = {1, 2, 3, 4};
    const LatencyStats s = latency_stats(four);
    EXPECT_EQ(s.p50Ms, 3.0);
    EXPECT_EQ(s.avgMs, 2.5);
    EXPECT_EQ(s.p95Ms, 4.0);
  }
  {
    SCOPED_TRACE("ten: p95 is the largest (index rounded(8.55) = 9)");
    // The last value has three decimals to show that figures are rounded after selection: 10.006
    // is reported as 10.01. The average is 55.006 / 10 = 5.5006, reported as 5.5.
    const std::vector<double> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10.006};
    const LatencyStats s = latency_stats(ten);
    EXPECT_EQ(s.minMs, 1.0);
    EXPECT_EQ(s.p50Ms, 6.0);  // rounded(4.5) = 5
    EXPECT_EQ(s.p95Ms, 10.01);
    EXPECT_EQ(s.p99Ms, 10.01);
    EXPECT_EQ(s.maxMs, 10.01);
    EXPECT_EQ(s.avgMs, 5.5);
  }
  {
    SCOPED_TRACE("hundred and one: p99 is index 99");
    std::vector<double> xs;
    for (int i = 0; i <= 100; ++i) xs.push_back(i);
    const LatencyStats s = latency_stats(xs);
    EXPECT_EQ(s.p50Ms, 50.0);
    EXPECT_EQ(s.p95Ms, 95.0);
    EXPECT_EQ(s.p99Ms, 99.0);
  }
}

// Codes are not grouped into classes such as 4xx: 401 and 403 get separate keys.
TEST(BenchmarkStatusBucket, DecimalTextForEveryCode) {
  for (std::uint16_t code : {100, 200, 201, 204, 206, 301, 302, 304, 400, 401, 403, 404, 418, 429, 500, 502, 503, 504, 599}) {
    EXPECT_EQ(status_bucket(code), std::to_string(code));
  }
}

TEST(BenchmarkResultWire, HistogramKeysInByteOrderAndRatesAsNumbers) {
  BenchmarkResult r;
  r.runId = "id";
  // The entries are listed out of order on purpose. In byte order digits come before capital
  // letters, so "200" and "503" must precede the network error key.
  r.statusHistogram = {{std::string(kNetworkErrorKey), 1}, {"503", 2}, {"200", 3}};
  r.minMs = 0.0;
  const std::string json = wire::to_json(r);
  // The raw text is searched because parsing it would hide what is checked here: the order of the
  // keys and the fraction in 0.0.
  EXPECT_NE(json.find(R"("statusHistogram":{"200":3,"503":2,"NETWORK_ERR":1})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("minMs":0.0)"), std::string::npos) << json;
}

// Preparation yields one of two forms: a finished request to be copied, or a template to be built
// again for each send. The choice depends on whether the text uses a dynamic value; an ordinary
// variable such as {{base}} still allows the finished form.
TEST(BenchmarkPrepareRequest, BuiltOnceUnlessItUsesDynamicValues) {
  auto client = shared_client(ClientKind::NoFollow);
  ASSERT_TRUE(client) << client.error().message;
  HttpRequestSpec spec;
  spec.method = "get";
  spec.url = "{{base}}/items";
  const std::vector<EnvVariable> vars = {{"base", "http://127.0.0.1:9", false, true}};

  auto fixed = prepare_benchmark_request(**client, spec, vars);
  ASSERT_TRUE(fixed) << fixed.error().message;
  ASSERT_TRUE(std::holds_alternative<PreparedRequest>(*fixed));
  EXPECT_EQ(std::get<PreparedRequest>(*fixed).method, "GET");
  EXPECT_EQ(std::get<PreparedRequest>(*fixed).url.serialize(), "http://127.0.0.1:9/items");
  auto copy = next_benchmark_request(*fixed, **client);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->request.url.serialize(), "http://127.0.0.1:9/items");

  // {{$uuid}} must change from one request to the next. A request built once would repeat the
  // first id, so the two requests taken below must differ after the same prefix.
  spec.url = "{{base}}/items?id={{$uuid}}";
  auto dynamic = prepare_benchmark_request(**client, spec, vars);
  ASSERT_TRUE(dynamic) << dynamic.error().message;
  ASSERT_TRUE(std::holds_alternative<BenchmarkTemplate>(*dynamic));
  auto a = next_benchmark_request(*dynamic, **client);
  auto b = next_benchmark_request(*dynamic, **client);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->request.url.serialize(), b->request.url.serialize());
  EXPECT_EQ(a->request.url.serialize().rfind("http://127.0.0.1:9/items?id=", 0), 0u);

  // A request that cannot be built fails before anything is sent, in either form.
  spec.url = "not a url {{$uuid}}";
  // The dynamic form is not built until a request is taken from it, yet the bad URL must already
  // be reported here, with the same error kind as the fixed form gives below.
  auto bad_dynamic = prepare_benchmark_request(**client, spec, vars);
  ASSERT_FALSE(bad_dynamic);
  EXPECT_EQ(bad_dynamic.error().kind, ErrorKind::InvalidUrl);
  spec.url = "not a url";
  auto bad = prepare_benchmark_request(**client, spec, vars);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::InvalidUrl);
}

}  // namespace
}  // namespace harbinet

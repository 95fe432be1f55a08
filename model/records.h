/*
 * Plain value types carry the program's data, with nesting by value: a collection owns its
 * requests, and a request owns its headers, auth, body, assertions and extractors. The tables in
 * model/schema.h bind each member to a wire key, so a member added here is neither read nor
 * written until it has a row there. The reader resets a record to its member initialisers before
 * filling it, which makes those initialisers part of the file format. The records that are read
 * compare memberwise; the result, status and event records have no comparison.
 */
#pragma once
// The shared records: what commands take and answer, what the workspace files
// and the settings file hold. Member defaults are the defaults of absent keys.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace harbinet {

inline constexpr std::string_view kProductName = "Harbinet";
inline constexpr std::string_view kProductSlug = "harbinet";
// HARBINET_VERSION has to be a macro that expands to a string literal, because kUserAgent joins it
// to its prefix by literal concatenation: "1.2.0" would give "Harbinet/1.2.0".
inline constexpr std::string_view kVersion = HARBINET_VERSION;
inline constexpr std::string_view kAppIdentifier = "dev.harbinet.app";
inline constexpr std::string_view kUserAgent = "Harbinet/" HARBINET_VERSION;

// ---- request records -------------------------------------------------------

struct KeyValueItem {
  std::string key;
  std::string value;
  // An item written without this key counts as enabled.
  bool enabled = true;
  bool operator==(const KeyValueItem&) const = default;
};

struct AuthNone {
  bool operator==(const AuthNone&) const = default;
};
struct AuthBearer {
  std::string token;
  bool operator==(const AuthBearer&) const = default;
};
struct AuthBasic {
  std::string username;
  std::string password;
  bool operator==(const AuthBasic&) const = default;
};
struct AuthApiKey {
  std::string key;
  std::string value;
  // Plain text rather than an enumeration, so the reader accepts whatever string is given and
  // passes it on.
  std::string in_location = "header";
  bool operator==(const AuthApiKey&) const = default;
};
struct AuthConfig {
  // The position of an alternative is its link to the wire tag: index 2 is AuthBasic and the third
  // tag is "basic". Reordering means reordering the tags in model/schema.h too. The first
  // alternative, AuthNone, is what a default-constructed config holds.
  std::variant<AuthNone, AuthBearer, AuthBasic, AuthApiKey> value;
  bool operator==(const AuthConfig&) const = default;
};

struct BodyNone {
  bool operator==(const BodyNone&) const = default;
};
struct BodyJson {
  std::string content;
  bool operator==(const BodyJson&) const = default;
};
struct BodyRaw {
  std::string content;
  std::string content_type;
  bool operator==(const BodyRaw&) const = default;
};
struct BodyForm {
  std::vector<KeyValueItem> fields;
  bool operator==(const BodyForm&) const = default;
};
struct BodyGraphql {
  std::string query;
  std::string variables;
  bool operator==(const BodyGraphql&) const = default;
};
struct BodyConfig {
  // Tied by position to the "mode" tags in the same way; BodyNone comes first and is therefore the
  // default.
  std::variant<BodyNone, BodyJson, BodyRaw, BodyForm, BodyGraphql> value;
  bool operator==(const BodyConfig&) const = default;
};

// The enumerators' numeric values index the name arrays in model/schema.h, so JsonFieldEquals (4)
// must stay the fifth name. Insert or move an enumerator in both places at once.
enum class AssertionKind { StatusEquals, DurationLt, BodyContains, HeaderExists, JsonFieldEquals };
enum class ExtractorSource { JsonPath, Header, Regex };
enum class ExportFormat { Markdown, PostmanV21, OpenApi30 };

// Wire value ("status_equals") and printed name ("StatusEquals").
std::string_view wire_name(AssertionKind k);
std::string_view printed_name(AssertionKind k);
std::string_view wire_name(ExtractorSource s);
std::string_view printed_name(ExtractorSource s);
std::string_view wire_name(ExportFormat f);

struct AssertionRule {
  std::string id;
  // The reader requires this key, so the initial value matters just for rules built in code.
  AssertionKind kind = AssertionKind::StatusEquals;
  std::string target;
  std::string expected;
  bool enabled = true;
  bool operator==(const AssertionRule&) const = default;
};

struct ResponseExtractor {
  std::string id;
  bool enabled = true;
  std::string name;
  ExtractorSource source = ExtractorSource::JsonPath;
  std::string expression;
  std::string targetVar;
  bool secret = false;
  bool operator==(const ResponseExtractor&) const = default;
};

struct HttpRequestSpec {
  std::string id;
  std::string name;
  std::string method;
  std::string url;
  std::vector<KeyValueItem> params;
  std::vector<KeyValueItem> headers;
  AuthConfig auth;
  BodyConfig body;
  std::vector<AssertionRule> assertions;
  std::vector<ResponseExtractor> extractors;
  // A request without the key gets 15000 ms; an explicit 0 is kept as 0.
  std::uint64_t timeoutMs = 15000;
  bool followRedirects = true;
  bool operator==(const HttpRequestSpec&) const = default;
};

// ---- workspace, environment and settings records ---------------------------

struct CollectionFile {
  std::string id;
  std::string name;
  // May be absent from the text and then reads as an empty string.
  std::string fileName;
  std::string description;
  std::vector<HttpRequestSpec> requests;
  bool operator==(const CollectionFile&) const = default;
};

struct EnvVariable {
  std::string key;
  std::string value;
  bool secret = false;
  bool enabled = true;
  bool operator==(const EnvVariable&) const = default;
};

struct EnvironmentProfile {
  std::string id;
  std::string name;
  std::vector<EnvVariable> variables;
  bool operator==(const EnvironmentProfile&) const = default;
};

struct EnvironmentsFile {
  // Plain text that reading does not match against the profiles, so a lookup by this id may find
  // nothing.
  std::string activeId;
  std::vector<EnvironmentProfile> profiles;
  bool operator==(const EnvironmentsFile&) const = default;
};

// The host pattern of our own web domain that heads the default exclude list.
inline constexpr std::string_view kVendorHostPattern = "*.harbinet.dev";

std::vector<std::string> default_proxy_exclude_hosts();

// The zeros and empty strings are placeholders rather than the user's defaults, which
// default_settings() supplies. When settings are read, every key but proxyExcludeHosts must be
// present.
struct AppSettings {
  std::string theme;
  std::string locale;
  std::string workspacePath;
  std::uint64_t defaultTimeoutMs = 0;
  bool followRedirects = false;
  std::uint16_t proxyPort = 0;
  std::uint16_t mockPort = 0;
  // Evaluated for each new record. A settings text without the key therefore gets the default
  // list, while an explicit empty list stays empty.
  std::vector<std::string> proxyExcludeHosts = default_proxy_exclude_hosts();
  bool operator==(const AppSettings&) const = default;
};

AppSettings default_settings();

// ---- tool input records ----------------------------------------------------

struct CollectionRunRequest {
  // The one key a run must give; with it alone the run has no requests, no delay and both flags
  // off.
  std::string collectionId;
  std::string collectionName;
  std::vector<HttpRequestSpec> requests;
  std::vector<std::string> selectedRequestIds;
  std::vector<EnvVariable> envVariables;
  std::uint64_t delayMs = 0;
  bool stopOnFailure = false;
  bool persistExtractedVars = false;
  bool operator==(const CollectionRunRequest&) const = default;
};

struct BenchmarkConfig {
  // The request, the concurrency and the total are required when reading, so the zeros below never
  // stand in for a missing key.
  HttpRequestSpec request;
  std::uint64_t concurrency = 0;
  std::uint64_t totalRequests = 0;
  std::vector<EnvVariable> envVariables;
  bool operator==(const BenchmarkConfig&) const = default;
};

struct MockRule {
  std::string id;
  std::string name;
  std::string method;
  std::string path;
  bool matchPrefix = false;
  std::uint16_t status = 0;
  std::uint64_t delayMs = 0;
  std::vector<KeyValueItem> headers;
  std::string body;
  bool enabled = true;
  // Both read and written, so a rule that makes a round trip keeps its count.
  std::uint64_t hitCount = 0;
  bool operator==(const MockRule&) const = default;
};

std::vector<MockRule> default_mock_rules();

// ---- result, status and event records (written only) -----------------------

struct AssertionResult {
  std::string ruleId;
  AssertionKind kind = AssertionKind::StatusEquals;
  std::string target;
  std::string expected;
  // Text whatever the kind, as is `expected`, so numbers are carried in printed form.
  std::string actual;
  bool passed = false;
};

struct ExtractionResult {
  std::string extractorId;
  std::string name;
  std::string targetVar;
  ExtractorSource source = ExtractorSource::JsonPath;
  std::string expression;
  // An empty optional is written as null, which keeps "no value" apart from an empty string.
  std::optional<std::string> value;
  bool secret = false;
  bool matched = false;
  std::optional<std::string> error;
};

struct HttpResponseData {
  std::uint16_t status = 0;
  std::string statusText;
  std::uint64_t durationMs = 0;
  std::uint64_t sizeBytes = 0;
  std::vector<KeyValueItem> headers;
  std::string body;
  std::string contentType;
  std::string finalUrl;
  std::vector<AssertionResult> assertions;
  std::vector<ExtractionResult> extractedVars;
  bool truncated = false;
};

struct HistoryEntry {
  std::string id;
  std::uint64_t timestampMs = 0;
  std::string method;
  std::string url;
  std::uint16_t status = 0;
  std::uint64_t durationMs = 0;
  std::uint64_t sizeBytes = 0;
  // A full copy, so later edits to the request it was made from leave the entry unchanged.
  HttpRequestSpec request;
};

struct RunnerProgress {
  std::string runId;
  std::uint64_t stepIndex = 0;
  std::uint64_t totalSteps = 0;
  std::string requestName;
  bool passed = false;
  // Null on the wire when there is no status, instead of a misleading 0.
  std::optional<std::uint16_t> status;
  std::uint64_t durationMs = 0;
};

struct RunStepResult {
  std::uint64_t stepIndex = 0;
  std::string requestId;
  std::string requestName;
  std::string method;
  std::string resolvedUrl;
  std::optional<std::uint16_t> status;
  std::string statusText;
  std::uint64_t durationMs = 0;
  std::uint64_t sizeBytes = 0;
  bool passed = false;
  std::optional<std::string> error;
  std::vector<AssertionResult> assertions;
  std::vector<ExtractionResult> extractedVars;
  std::string responsePreview;
};

struct CollectionRunReport {
  std::string runId;
  std::string collectionId;
  std::string collectionName;
  bool cancelled = false;
  std::uint64_t totalSteps = 0;
  std::uint64_t executedSteps = 0;
  std::uint64_t passedSteps = 0;
  std::uint64_t failedSteps = 0;
  std::uint64_t totalAssertions = 0;
  std::uint64_t passedAssertions = 0;
  std::uint64_t totalDurationMs = 0;
  std::vector<RunStepResult> steps;
  // The same record type as the run's input variables, so the list can be fed into another run or
  // a profile.
  std::vector<EnvVariable> finalVars;
  std::string markdownReport;
  std::string junitXml;
};

struct BenchmarkProgress {
  std::string runId;
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  std::uint64_t elapsedMs = 0;
  // The JSON writer prints a non-finite double as null and zero as 0.0, so a rate computed by
  // dividing by zero would not reach the reader as a number.
  double currentQps = 0.0;
};

using CountMap = std::map<std::string, std::uint64_t>;  // ascending byte order

struct BenchmarkResult {
  std::string runId;
  bool cancelled = false;
  std::uint64_t totalRequests = 0;
  std::uint64_t completed = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  std::uint64_t elapsedMs = 0;
  double qps = 0.0;
  double minMs = 0.0;
  double avgMs = 0.0;
  double p50Ms = 0.0;
  double p95Ms = 0.0;
  double p99Ms = 0.0;
  double maxMs = 0.0;
  // The keys are text and sort as text: "200" comes before "404", but "1000" would come before
  // "200".
  CountMap statusHistogram;
};

struct StreamFrame {
  std::string id;
  std::string sessionId;
  // Free text, like `direction` and `eventType`; the types impose no fixed set of values.
  std::string protocol;
  std::string direction;
  std::string eventType;
  std::string payload;
  std::uint64_t timestampMs = 0;
};

struct ProxyEntry {
  std::string id;
  std::uint64_t timestampMs = 0;
  std::string method;
  std::string url;
  std::uint16_t status = 0;
  std::uint64_t durationMs = 0;
  std::vector<KeyValueItem> requestHeaders;
  std::vector<KeyValueItem> responseHeaders;
  std::string requestBodyPreview;
  std::string responseBodyPreview;
  std::uint64_t sizeBytes = 0;
};

struct ProxyStatus {
  bool running = false;
  std::uint16_t port = 0;
  std::uint64_t capturedCount = 0;
};

struct MockStatus {
  bool running = false;
  std::uint16_t port = 0;
  // Whole rules, with their hit counts; a MockHit carries just one rule's id and count.
  std::vector<MockRule> rules;
};

struct MockHit {
  std::string ruleId;
  std::uint64_t hitCount = 0;
};

struct ExportedSpec {
  ExportFormat format = ExportFormat::Markdown;
  std::string suggestedFilename;
  std::string mimeType;
  std::string content;
};

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::string workspacePath;
};

// A file of the collections folder that a listing left out, and why.
struct SkippedFile {
  std::string fileName;
  std::string reason;
};

struct WorkspaceInfo {
  std::string workspacePath;
  std::vector<CollectionFile> collections;
  EnvironmentsFile environments;
  // The collection files that could not be read; the others are listed.
  std::vector<SkippedFile> skipped;
};

}  // namespace harbinet

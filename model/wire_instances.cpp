// The readers and writers of every type that travels, instantiated once.
#include <nlohmann/json.hpp>

#include "model/json_writer.h"
#include "model/schema.h"
#include "model/yaml_writer.h"

namespace harbinet::wire {

// Turns JSON values, JSON text and YAML text into typed values, and typed values into JSON or YAML
// text. Reading has two stages: a parser builds a Node tree, then read_node fills a T from it, and
// a failure in either stage comes back as the error string of the Result. Writing is a single
// write_value call into a Sink. The template bodies live in this source file, so other source
// files can link against them only for the types listed at the end.
std::string format_fault(const Fault& f, Source source);

namespace {

template <class T>
Result<T, std::string> read_node(const Node& n, Source source) {
  Ctx ctx;
  ctx.source = source;
  try {
    // The braces value-initialise T, so a plain number or flag starts as zero or false instead of
    // indeterminate.
    T out{};
    read_value(n, ctx, out);
    return out;
  } catch (const Fault& f) {
    // Only a Fault becomes an error string; other exceptions, such as std::bad_alloc, pass through
    // to the caller.
    return unexpected(format_fault(f, source));
  }
}

}  // namespace

template <class T>
Result<T, std::string> read_json_value(const nlohmann::json& value) {
  auto node = node_from_json(value);
  if (!node) return unexpected(node.error());
  return read_node<T>(*node, Source::JsonValue);
}

template <class T>
Result<T, std::string> read_json_text(std::string_view text) {
  auto node = parse_json_text(text);
  if (!node) return unexpected(node.error());
  return read_node<T>(*node, Source::JsonText);
}

template <class T>
Result<T, std::string> read_yaml(std::string_view text) {
  auto node = parse_yaml(text);
  if (!node) return unexpected(node.error());
  return read_node<T>(*node, Source::Yaml);
}

template <class T>
void write(Sink& sink, const T& value) {
  write_value(sink, value);
}

template <class T>
std::string to_json(const T& value) {
  std::string out;
  JsonSink sink(out, false);
  write_value(sink, value);
  return out;
}

template <class T>
std::string to_json_split(const T& value, LongTexts& long_texts) {
  std::string out;
  JsonSink sink(out, false, &long_texts);
  write_value(sink, value);
  return out;
}

template <class T>
std::string to_json_pretty(const T& value) {
  std::string out;
  // The flag passed here is the only difference from to_json.
  JsonSink sink(out, true);
  write_value(sink, value);
  return out;
}

template <class T>
std::string to_yaml(const T& value) {
  std::string out;
  YamlSink sink(out);
  write_value(sink, value);
  return out;
}

// An explicit instantiation must repeat its template's signature, so a parameter changed above has
// to be changed in these macros too.
#define HARBINET_READ(T)                                                      \
  template Result<T, std::string> read_json_value<T>(const nlohmann::json&); \
  template Result<T, std::string> read_json_text<T>(std::string_view);       \
  template Result<T, std::string> read_yaml<T>(std::string_view);
#define HARBINET_WRITE(T)                           \
  template void write<T>(Sink&, const T&);          \
  template std::string to_json<T>(const T&);        \
  template std::string to_json_split<T>(const T&, LongTexts&); \
  template std::string to_json_pretty<T>(const T&); \
  template std::string to_yaml<T>(const T&);
// Reading a type needs a read_value that accepts it and writing needs a write_value. A type listed
// under HARBINET_WRITE alone therefore builds without a read_value.
#define HARBINET_BOTH(T) HARBINET_READ(T) HARBINET_WRITE(T)

HARBINET_BOTH(std::string)
HARBINET_BOTH(bool)
HARBINET_BOTH(std::uint16_t)
HARBINET_BOTH(std::uint64_t)
HARBINET_BOTH(std::vector<std::string>)
HARBINET_BOTH(KeyValueItem)
HARBINET_BOTH(std::vector<KeyValueItem>)
HARBINET_BOTH(AuthConfig)
HARBINET_BOTH(BodyConfig)
HARBINET_BOTH(AssertionKind)
HARBINET_BOTH(ExtractorSource)
HARBINET_BOTH(ExportFormat)
HARBINET_BOTH(AssertionRule)
HARBINET_BOTH(ResponseExtractor)
HARBINET_BOTH(HttpRequestSpec)
HARBINET_BOTH(std::vector<HttpRequestSpec>)
HARBINET_BOTH(CollectionFile)
HARBINET_BOTH(std::vector<CollectionFile>)
HARBINET_BOTH(EnvVariable)
HARBINET_BOTH(std::vector<EnvVariable>)
HARBINET_BOTH(EnvironmentProfile)
HARBINET_BOTH(EnvironmentsFile)
HARBINET_BOTH(AppSettings)
HARBINET_BOTH(CollectionRunRequest)
HARBINET_BOTH(BenchmarkConfig)
HARBINET_BOTH(MockRule)
HARBINET_BOTH(std::vector<MockRule>)

HARBINET_WRITE(double)
HARBINET_WRITE(std::optional<std::string>)
HARBINET_WRITE(CountMap)
HARBINET_WRITE(AssertionResult)
HARBINET_WRITE(ExtractionResult)
HARBINET_WRITE(HttpResponseData)
HARBINET_WRITE(HistoryEntry)
HARBINET_WRITE(std::vector<HistoryEntry>)
HARBINET_WRITE(RunnerProgress)
HARBINET_WRITE(RunStepResult)
HARBINET_WRITE(CollectionRunReport)
HARBINET_WRITE(BenchmarkProgress)
HARBINET_WRITE(BenchmarkResult)
HARBINET_WRITE(StreamFrame)
HARBINET_WRITE(ProxyEntry)
HARBINET_WRITE(std::vector<ProxyEntry>)
HARBINET_WRITE(ProxyStatus)
HARBINET_WRITE(MockStatus)
HARBINET_WRITE(MockHit)
HARBINET_WRITE(ExportedSpec)
HARBINET_WRITE(AppInfo)
HARBINET_WRITE(WorkspaceInfo)

}  // namespace harbinet::wire

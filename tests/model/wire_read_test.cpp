// Reading records from command arguments (generic JSON values) and from the
// settings file's JSON text: the exact fault texts and the defaults.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "model/records.h"
#include "model/wire.h"
#include "tests/model/wire_test_util.h"

namespace harbinet {
namespace {

using namespace wiretest;

// Names one instantiation of the outcome helper per record type, so that a table row can carry its
// reader as a plain function pointer. A row gives the JSON, the reader and the expected text. The
// reader answers with one string: "ok " and the record written back as JSON, or the fault text.
// Tables go through run_cases, while a few tests call a reader directly or use json_value_ok and
// json_text_ok to compare the record itself. The value readers serve the WireJsonValue tests;
// settings_text serves WireJsonText, where the order of keys and the fault position differ.
constexpr auto kv = &json_value_outcome<KeyValueItem>;
// Reads a bare list with no record around it, so a test can show that a list accepts only a
// sequence: `{}` gives "invalid type: map, expected a sequence".
constexpr auto kvs = &json_value_outcome<std::vector<KeyValueItem>>;
constexpr auto auth = &json_value_outcome<AuthConfig>;
constexpr auto body = &json_value_outcome<BodyConfig>;
constexpr auto rule = &json_value_outcome<AssertionRule>;
constexpr auto extractor = &json_value_outcome<ResponseExtractor>;
constexpr auto request = &json_value_outcome<HttpRequestSpec>;
constexpr auto collection = &json_value_outcome<CollectionFile>;
constexpr auto variable = &json_value_outcome<EnvVariable>;
constexpr auto profile = &json_value_outcome<EnvironmentProfile>;
constexpr auto environments = &json_value_outcome<EnvironmentsFile>;
constexpr auto settings = &json_value_outcome<AppSettings>;
constexpr auto run_order = &json_value_outcome<CollectionRunRequest>;
constexpr auto bench = &json_value_outcome<BenchmarkConfig>;
constexpr auto mock = &json_value_outcome<MockRule>;
constexpr auto mocks = &json_value_outcome<std::vector<MockRule>>;
// The enumerations are read from a bare JSON string, which tests the variant text without a record
// around it. A bad value gives the same fault inside a record, as the `kind` of an AssertionRule
// shows.
constexpr auto assertion_kind = &json_value_outcome<AssertionKind>;
constexpr auto source = &json_value_outcome<ExtractorSource>;
constexpr auto format = &json_value_outcome<ExportFormat>;
// Same record as `settings`, but read straight from JSON text. Expected texts are therefore not
// interchangeable between the two readers: faults here end in "at line L column C", and a repeated
// known key is a fault instead of being merged.
constexpr auto settings_text = &json_text_outcome<AppSettings>;

// A request with its four required keys, to which a case adds one more.
#define REQ(extra) "{\"id\":\"r\",\"name\":\"n\",\"method\":\"GET\",\"url\":\"u\"" extra "}"
// The seven required settings keys, with one more.
#define SETTINGS(extra)                                                                   \
  "{\"theme\":\"light\",\"locale\":\"en\",\"workspacePath\":\"/w\",\"defaultTimeoutMs\":1," \
  "\"followRedirects\":true,\"proxyPort\":1,\"mockPort\":2" extra "}"

// Absent keys are looked for in the order the record declares its fields, whatever order the input
// uses. Moving a field in a record therefore changes which key is reported, and some of these
// texts with it.
TEST(WireJsonValue, MissingFieldIsTheFirstRequiredKeyInDeclaredOrder) {
  // For example, a request given `url`, `id` and `name` has its required keys checked as id, name,
  // method, url, so `method` is reported. Fields with a default are passed over: a rule without
  // `target` or `enabled` still gets as far as `expected`. An empty array given to a tagged union
  // is reported as a missing tag, while a plain record answers the same input with "invalid length
  // 0". A nested fault carries no path, so the second header's missing `key` reads just like a
  // top-level one.
  const ReadCase cases[] = {
      {"{\"key\":\"a\"}", kv, "missing field `value`"},
      {"{}", kv, "missing field `key`"},
      {"{\"value\":\"b\",\"enabled\":false}", kv, "missing field `key`"},
      {"{}", request, "missing field `id`"},
      {"{\"url\":\"u\",\"id\":\"r\",\"name\":\"n\"}", request, "missing field `method`"},
      {"{\"id\":\"r\",\"name\":\"n\",\"method\":\"GET\"}", request, "missing field `url`"},
      {"{\"id\":\"a\",\"expected\":\"x\"}", rule, "missing field `kind`"},
      {"{\"id\":\"a\",\"kind\":\"status_equals\",\"target\":\"t\"}", rule, "missing field `expected`"},
      {"{\"id\":\"e\",\"source\":\"header\",\"expression\":\"x\"}", extractor,
       "missing field `targetVar`"},
      {"{\"id\":\"e\",\"targetVar\":\"v\",\"expression\":\"x\"}", extractor, "missing field `source`"},
      {"{\"id\":\"c\"}", collection, "missing field `name`"},
      {"{\"key\":\"k\"}", variable, "missing field `value`"},
      {"{\"id\":\"p\",\"variables\":[]}", profile, "missing field `name`"},
      {"{\"activeId\":\"p\"}", environments, "missing field `profiles`"},
      {"{\"profiles\":[]}", environments, "missing field `activeId`"},
      {"{\"theme\":\"light\",\"locale\":\"en\",\"workspacePath\":\"\",\"defaultTimeoutMs\":1,"
       "\"followRedirects\":true,\"proxyPort\":1}",
       settings, "missing field `mockPort`"},
      {"{\"locale\":\"en\"}", settings, "missing field `theme`"},
      {"{\"collectionName\":\"x\",\"delayMs\":5,\"stopOnFailure\":true}", run_order,
       "missing field `collectionId`"},
      {"{\"request\":" REQ("") ",\"concurrency\":2}", bench, "missing field `totalRequests`"},
      {"{\"concurrency\":2,\"totalRequests\":3}", bench, "missing field `request`"},
      {"{\"id\":\"m\",\"name\":\"n\",\"method\":\"GET\",\"path\":\"/\",\"body\":\"\"}", mock,
       "missing field `status`"},
      {"{\"id\":\"m\",\"name\":\"n\",\"method\":\"GET\",\"path\":\"/\",\"status\":200}", mock,
       "missing field `body`"},
      // Tagged unions: the tag, then the variant's own keys in declared order.
      {"{\"token\":\"t\"}", auth, "missing field `type`"},
      {"{}", body, "missing field `mode`"},
      {"[]", auth, "missing field `type`"},
      {"[]", body, "missing field `mode`"},
      {"{\"type\":\"bearer\"}", auth, "missing field `token`"},
      {"{\"type\":\"basic\",\"username\":\"u\"}", auth, "missing field `password`"},
      {"{\"type\":\"basic\",\"password\":\"p\"}", auth, "missing field `username`"},
      {"{\"type\":\"api_key\",\"key\":\"k\",\"in_location\":\"query\"}", auth, "missing field `value`"},
      {"{\"mode\":\"json\"}", body, "missing field `content`"},
      {"{\"mode\":\"raw\",\"content\":\"x\"}", body, "missing field `content_type`"},
      {"{\"mode\":\"form\"}", body, "missing field `fields`"},
      {"{\"mode\":\"form\",\"fields\":[{\"key\":\"a\"}]}", body, "missing field `value`"},
      {"{\"mode\":\"graphql\",\"query\":\"{a}\"}", body, "missing field `variables`"},
      // Nested records report their own first missing key.
      {REQ(",\"headers\":[{\"key\":\"a\",\"value\":\"b\"},{\"value\":\"c\"}]"), request,
       "missing field `key`"},
      {"[{\"id\":\"m\"}]", mocks, "missing field `name`"},
  };
  run_cases(cases);
}

// Present keys are read first, sorted by name, and only then are absent required keys looked for.
// The sorting agrees with nlohmann's default object type, which keeps its keys in a sorted map, so
// the order in which a caller wrote the keys cannot affect the fault.
TEST(WireJsonValue, KeysAreTakenInAscendingOrderSoTheFirstBadKeyWins) {
  // In the first row `id` reads well and `url` holds 5, so the type fault is reported although
  // `name` and `method` are absent. In the second, `id` sorts before `name`, so the text quotes
  // `false` and not `true`. A nested record is read in full when its key comes up: with `requests`
  // as `[{}]`, the missing `id` of that request is reported before `stopOnFailure` is reached.
  const ReadCase cases[] = {
      // A bad present key is reported before any absent required key.
      {"{\"url\":5,\"id\":\"r\"}", request, "invalid type: integer `5`, expected a string"},
      {"{\"name\":true,\"id\":false}", request, "invalid type: boolean `false`, expected a string"},
      // "auth" sorts before "id", "timeoutMs" and "url".
      {"{\"timeoutMs\":\"x\",\"url\":1,\"id\":\"r\",\"auth\":7}", request,
       "invalid type: integer `7`, expected internally tagged enum AuthConfig"},
      {"{\"timeoutMs\":\"x\",\"url\":1,\"id\":\"r\"}", request,
       "invalid type: string \"x\", expected u64"},
      // "delayMs" before "requests"; "requests" before "stopOnFailure".
      {"{\"requests\":[{}],\"delayMs\":-1}", run_order, "invalid value: integer `-1`, expected u64"},
      {"{\"stopOnFailure\":1,\"requests\":[{}]}", run_order, "missing field `id`"},
      // A bad key that names no field is never looked at.
      {"{\"zzz\":{\"deep\":[null]},\"aaa\":null,\"collectionId\":\"c\"}", run_order,
       "ok {\"collectionId\":\"c\",\"collectionName\":\"\",\"requests\":[],\"selectedRequestIds\":[],"
       "\"envVariables\":[],\"delayMs\":0,\"stopOnFailure\":false,\"persistExtractedVars\":false}"},
      // Within a union the tag is read first, wherever it sorts.
      {"{\"content\":5,\"mode\":\"xml\"}", body,
       "unknown variant `xml`, expected one of `none`, `json`, `raw`, `form`, `graphql`"},
      {"{\"content\":5,\"mode\":\"json\"}", body, "invalid type: integer `5`, expected a string"},
  };
  run_cases(cases);
}

// The variant list is part of the fault text and stands in a fixed order, so adding, renaming or
// moving a variant means changing these strings too. Matching is exact: `None`, `apiKey` and
// `StatusEquals` are refused although each differs from a wire value only in its spelling.
TEST(WireJsonValue, UnknownVariantListsEveryWireValue) {
  // In the array form of a union the first element is the tag, so `["apiKey","k","v"]` fails on
  // its tag before the two values matter. An empty tag is an unknown variant, shown as an empty
  // pair of backticks. A tag that is not a string is a type fault instead, and that text lists no
  // variants.
  const ReadCase cases[] = {
      {"{\"type\":\"digest\"}", auth,
       "unknown variant `digest`, expected one of `none`, `bearer`, `basic`, `api_key`"},
      {"{\"type\":\"None\"}", auth,
       "unknown variant `None`, expected one of `none`, `bearer`, `basic`, `api_key`"},
      {"[\"apiKey\",\"k\",\"v\"]", auth,
       "unknown variant `apiKey`, expected one of `none`, `bearer`, `basic`, `api_key`"},
      {"{\"mode\":\"xml\"}", body,
       "unknown variant `xml`, expected one of `none`, `json`, `raw`, `form`, `graphql`"},
      {"{\"mode\":\"\"}", body,
       "unknown variant ``, expected one of `none`, `json`, `raw`, `form`, `graphql`"},
      {"\"StatusEquals\"", assertion_kind,
       "unknown variant `StatusEquals`, expected one of `status_equals`, `duration_lt`, "
       "`body_contains`, `header_exists`, `json_field_equals`"},
      {"{\"id\":\"a\",\"kind\":\"status\",\"expected\":\"200\"}", rule,
       "unknown variant `status`, expected one of `status_equals`, `duration_lt`, "
       "`body_contains`, `header_exists`, `json_field_equals`"},
      {"{\"id\":\"e\",\"source\":\"JsonPath\",\"expression\":\"$.a\",\"targetVar\":\"v\"}", extractor,
       "unknown variant `JsonPath`, expected one of `json_path`, `header`, `regex`"},
      {"\"openapi\"", format,
       "unknown variant `openapi`, expected one of `markdown`, `postman_v21`, `open_api30`"},
      // A tag or enumeration value that is no text.
      {"{\"type\":1}", auth, "invalid type: integer `1`, expected variant identifier"},
      {"{\"type\":null}", auth, "invalid type: null, expected variant identifier"},
      {"[[\"bearer\"],\"t\"]", auth, "invalid type: sequence, expected variant identifier"},
      {"{\"mode\":{}}", body, "invalid type: map, expected variant identifier"},
      {"3", format, "invalid type: integer `3`, expected variant identifier"},
  };
  run_cases(cases);
  // A good enumeration value is written back as the very text it was read from. The `open_api30`
  // case below matters because that spelling cannot be guessed from the refused `openapi` above.
  EXPECT_EQ(source("\"regex\""), "ok \"regex\"");
  EXPECT_EQ(format("\"open_api30\""), "ok \"open_api30\"");
}

// Every "with N elements" text, each from an array that ends too soon.
TEST(WireJsonValue, ShortArrayNamesTheRecordAndItsFieldCount) {
  // The total in the text counts the defaulted fields as well, so giving a record a new optional
  // field still changes its number here. The count found is the number of elements given, not the
  // place of the missing required field: `["e"]` for an extractor reports 1, although `enabled`
  // and `name` have defaults and the first required field after `id` is `source`, at index 3. For
  // a union the tag is left out of both numbers, so `["basic","u"]` is length 1 of 2.
  const ReadCase cases[] = {
      {"[]", request, "invalid length 0, expected struct HttpRequestSpec with 12 elements"},
      {"[]", kv, "invalid length 0, expected struct KeyValueItem with 3 elements"},
      {"[]", rule, "invalid length 0, expected struct AssertionRule with 5 elements"},
      {"[]", extractor, "invalid length 0, expected struct ResponseExtractor with 7 elements"},
      {"[]", collection, "invalid length 0, expected struct CollectionFile with 5 elements"},
      {"[]", variable, "invalid length 0, expected struct EnvVariable with 4 elements"},
      {"[]", profile, "invalid length 0, expected struct EnvironmentProfile with 3 elements"},
      {"[]", environments, "invalid length 0, expected struct EnvironmentsFile with 2 elements"},
      {"[]", run_order, "invalid length 0, expected struct CollectionRunRequest with 8 elements"},
      {"[]", mock, "invalid length 0, expected struct MockRule with 11 elements"},
      {"[]", bench, "invalid length 0, expected struct BenchmarkConfig with 4 elements"},
      {"[]", settings, "invalid length 0, expected struct AppSettings with 8 elements"},
      {"[\"bearer\"]", auth, "invalid length 0, expected struct variant AuthConfig::Bearer with 1 element"},
      {"[\"basic\",\"u\"]", auth,
       "invalid length 1, expected struct variant AuthConfig::Basic with 2 elements"},
      {"[\"api_key\",\"k\"]", auth,
       "invalid length 1, expected struct variant AuthConfig::ApiKey with 3 elements"},
      {"[\"json\"]", body, "invalid length 0, expected struct variant BodyConfig::Json with 1 element"},
      {"[\"raw\",\"c\"]", body, "invalid length 1, expected struct variant BodyConfig::Raw with 2 elements"},
      {"[\"form\"]", body, "invalid length 0, expected struct variant BodyConfig::Form with 1 element"},
      {"[\"graphql\",\"q\"]", body,
       "invalid length 1, expected struct variant BodyConfig::Graphql with 2 elements"},
      // The first hole is the number of elements given.
      {"[\"a\"]", kv, "invalid length 1, expected struct KeyValueItem with 3 elements"},
      {"[\"r\",\"n\",\"GET\"]", request, "invalid length 3, expected struct HttpRequestSpec with 12 elements"},
      // A defaulted field in between does not stop the search for a later required one.
      {"[\"e\"]", extractor, "invalid length 1, expected struct ResponseExtractor with 7 elements"},
      {"[\"e\",true,\"n\",\"header\",\"x\"]", extractor,
       "invalid length 5, expected struct ResponseExtractor with 7 elements"},
      {"[\"m\",\"n\",\"GET\",\"/\",false,200,0,[]]", mock,
       "invalid length 8, expected struct MockRule with 11 elements"},
      {"[\"light\",\"en\",\"\",1,true,1]", settings,
       "invalid length 6, expected struct AppSettings with 8 elements"},
      {"[\"c\"]", collection,
       "invalid length 1, expected struct CollectionFile with 5 elements"},
      {"[\"p\"]", environments, "invalid length 1, expected struct EnvironmentsFile with 2 elements"},
      {"[" REQ("") ",1]", bench, "invalid length 2, expected struct BenchmarkConfig with 4 elements"},
  };
  run_cases(cases);
}

// Surplus elements are refused in the array form, whereas surplus keys in the object form are
// skipped. A caller that sends arrays therefore cannot add a trailing value before the record has
// a field for it.
TEST(WireJsonValue, LongArrayFails) {
  // Two wordings are in play. A plain record reports the full count and "fewer elements in array":
  // four values for the three fields of KeyValueItem give length 4. A union reports the count
  // after its tag, so `["bearer","t","x"]` has length 2 where 1 is expected. The union wording
  // also reaches records nested in it: a form field given as an array of four is reported "in
  // sequence", even when the body itself was written as an object.
  const ReadCase cases[] = {
      {"[\"a\",\"b\",true,\"x\"]", kv, "invalid length 4, expected fewer elements in array"},
      {"[\"a\",[],null]", environments, "invalid length 3, expected fewer elements in array"},
      {"[\"light\",\"en\",\"\",1,true,1,2,[],\"x\"]", settings,
       "invalid length 9, expected fewer elements in array"},
      {"[\"k\",\"v\",false,true,0]", variable, "invalid length 5, expected fewer elements in array"},
      // Elements are read before the length is judged.
      {"[\"a\",1,true,\"x\"]", kv, "invalid type: integer `1`, expected a string"},
      // Inside a tagged union surplus elements are counted "in sequence".
      {"[\"bearer\",\"t\",\"x\"]", auth, "invalid length 2, expected 1 element in sequence"},
      {"[\"basic\",\"u\",\"p\",\"x\"]", auth, "invalid length 3, expected 2 elements in sequence"},
      {"[\"api_key\",\"k\",\"v\",\"query\",\"x\",\"y\"]", auth,
       "invalid length 5, expected 3 elements in sequence"},
      {"[\"json\",\"{}\",\"x\"]", body, "invalid length 2, expected 1 element in sequence"},
      {"{\"mode\":\"form\",\"fields\":[[\"a\",\"b\",true,\"x\"]]}", body,
       "invalid length 4, expected 3 elements in sequence"},
      {"[\"form\",[[\"a\",\"b\"],[\"c\",\"d\",false,1,2]]]", body,
       "invalid length 5, expected 3 elements in sequence"},
      // The none variant has no fields and takes no notice of surplus.
      {"[\"none\",\"x\",1]", auth, "ok {\"type\":\"none\"}"},
      {"[\"none\"]", body, "ok {\"mode\":\"none\"}"},
  };
  run_cases(cases);
}

// An explicit null is not the same as an absent key. An absent `timeoutMs`, `headers` or `auth`
// takes its default, but null in the same place is a type fault, so callers must leave out what
// they do not want to set.
TEST(WireJsonValue, TypeFaultsNameWhatWasFound) {
  // Scalars are quoted in the text, while null, sequence and map are only named. Strings are shown
  // with quotes, backslashes and newlines escaped, so the message stays on one line. A number
  // written with a point or an exponent is a floating point value even when it is whole: `1e3` is
  // shown as `1000.0` and refused as a u64, and nothing is rounded or converted, nor is the string
  // "15000" parsed. The expected part differs by target: "struct X" for a record, "internally
  // tagged enum X" for a union, "a sequence" for a list.
  const ReadCase cases[] = {
      {"{\"key\":\"a\",\"value\":\"b\",\"enabled\":null}", kv, "invalid type: null, expected a boolean"},
      {"{\"key\":true,\"value\":\"b\"}", kv, "invalid type: boolean `true`, expected a string"},
      {"{\"key\":-1,\"value\":\"b\"}", kv, "invalid type: integer `-1`, expected a string"},
      {"{\"key\":18446744073709551615,\"value\":\"b\"}", kv,
       "invalid type: integer `18446744073709551615`, expected a string"},
      {"{\"key\":[],\"value\":\"b\"}", kv, "invalid type: sequence, expected a string"},
      {"{\"key\":{},\"value\":\"b\"}", kv, "invalid type: map, expected a string"},
      {"{\"key\":\"a\",\"value\":\"b\",\"enabled\":\"x\"}", kv,
       "invalid type: string \"x\", expected a boolean"},
      {"{\"key\":\"a\",\"value\":\"b\",\"enabled\":\"say \\\"hi\\\"\\n\\\\\"}", kv,
       "invalid type: string \"say \\\"hi\\\"\\n\\\\\", expected a boolean"},
      {"{\"key\":\"a\",\"value\":\"b\",\"enabled\":0}", kv, "invalid type: integer `0`, expected a boolean"},
      {REQ(",\"timeoutMs\":15000.0"), request, "invalid type: floating point `15000.0`, expected u64"},
      {REQ(",\"timeoutMs\":1e3"), request, "invalid type: floating point `1000.0`, expected u64"},
      {REQ(",\"timeoutMs\":-0.5"), request, "invalid type: floating point `-0.5`, expected u64"},
      {REQ(",\"timeoutMs\":1e20"), request, "invalid type: floating point `1e20`, expected u64"},
      {REQ(",\"timeoutMs\":\"15000\""), request, "invalid type: string \"15000\", expected u64"},
      {REQ(",\"timeoutMs\":null"), request, "invalid type: null, expected u64"},
      {REQ(",\"followRedirects\":null"), request, "invalid type: null, expected a boolean"},
      {REQ(",\"headers\":{}"), request, "invalid type: map, expected a sequence"},
      {REQ(",\"params\":null"), request, "invalid type: null, expected a sequence"},
      {REQ(",\"params\":\"a=b\""), request, "invalid type: string \"a=b\", expected a sequence"},
      {REQ(",\"auth\":null"), request, "invalid type: null, expected internally tagged enum AuthConfig"},
      {REQ(",\"body\":\"json\""), request,
       "invalid type: string \"json\", expected internally tagged enum BodyConfig"},
      {REQ(",\"body\":true"), request, "invalid type: boolean `true`, expected internally tagged enum BodyConfig"},
      {REQ(",\"headers\":[5]"), request, "invalid type: integer `5`, expected struct KeyValueItem"},
      {REQ(",\"headers\":[null]"), request, "invalid type: null, expected struct KeyValueItem"},
      {"\"x\"", request, "invalid type: string \"x\", expected struct HttpRequestSpec"},
      {"null", collection, "invalid type: null, expected struct CollectionFile"},
      {"1.5", settings, "invalid type: floating point `1.5`, expected struct AppSettings"},
      {"{}", kvs, "invalid type: map, expected a sequence"},
      {"{\"activeId\":\"a\",\"profiles\":null}", environments, "invalid type: null, expected a sequence"},
      {SETTINGS(",\"proxyExcludeHosts\":[\"a\",2]"), settings, "invalid type: integer `2`, expected a string"},
      {SETTINGS(",\"proxyExcludeHosts\":null"), settings, "invalid type: null, expected a sequence"},
      {"{\"type\":\"bearer\",\"token\":null}", auth, "invalid type: null, expected a string"},
      {"{\"mode\":\"form\",\"fields\":{}}", body, "invalid type: map, expected a sequence"},
      {"{\"mode\":\"form\",\"fields\":[\"a=b\"]}", body, "invalid type: string \"a=b\", expected struct KeyValueItem"},
  };
  run_cases(cases);
}

// An integer of the wrong size is an "invalid value", in contrast to the "invalid type" of a float
// or string in the same field. The two prefixes tell a caller whether the kind of value or only
// its magnitude is wrong.
TEST(WireJsonValue, RangeFaults) {
  // Each row breaks a single field and fills in the required ones, so no other fault can come
  // first. 65536 is one more than a u16 holds, and 70000 is well beyond it. Negative numbers are
  // refused by both widths and shown with their sign. The last row uses the smallest signed 64-bit
  // integer, which must still be reported as an integer and not turn into a floating point value.
  const ReadCase cases[] = {
      {"{\"theme\":\"light\",\"locale\":\"en\",\"workspacePath\":\"\",\"defaultTimeoutMs\":1,"
       "\"followRedirects\":true,\"proxyPort\":70000,\"mockPort\":2}",
       settings, "invalid value: integer `70000`, expected u16"},
      {"{\"theme\":\"light\",\"locale\":\"en\",\"workspacePath\":\"\",\"defaultTimeoutMs\":1,"
       "\"followRedirects\":true,\"proxyPort\":1,\"mockPort\":65536}",
       settings, "invalid value: integer `65536`, expected u16"},
      {"{\"theme\":\"light\",\"locale\":\"en\",\"workspacePath\":\"\",\"defaultTimeoutMs\":-1,"
       "\"followRedirects\":true,\"proxyPort\":1,\"mockPort\":2}",
       settings, "invalid value: integer `-1`, expected u64"},
      {"{\"id\":\"m\",\"name\":\"n\",\"method\":\"GET\",\"path\":\"/\",\"status\":70000,\"body\":\"\"}",
       mock, "invalid value: integer `70000`, expected u16"},
      {"{\"id\":\"m\",\"name\":\"n\",\"method\":\"GET\",\"path\":\"/\",\"status\":-200,\"body\":\"\"}",
       mock, "invalid value: integer `-200`, expected u16"},
      {"{\"collectionId\":\"c\",\"delayMs\":-1}", run_order, "invalid value: integer `-1`, expected u64"},
      {"{\"request\":" REQ("") ",\"concurrency\":-5,\"totalRequests\":1}", bench,
       "invalid value: integer `-5`, expected u64"},
      {REQ(",\"timeoutMs\":-9223372036854775808"), request,
       "invalid value: integer `-9223372036854775808`, expected u64"},
  };
  run_cases(cases);
}

// The counterpart of the range faults: the largest and smallest accepted values must arrive
// unchanged. The empty strings also show that the reader checks the type of a text field and not
// its content.
TEST(WireJsonValue, IntegerBoundsAreAccepted) {
  const auto s = json_value_ok<AppSettings>(
      "{\"theme\":\"\",\"locale\":\"\",\"workspacePath\":\"\",\"defaultTimeoutMs\":18446744073709551615,"
      "\"followRedirects\":false,\"proxyPort\":65535,\"mockPort\":0}");
  // The ull suffix is needed because an unsuffixed decimal literal takes a signed type, and this
  // value, 2^64 - 1, fits in no signed 64-bit integer. Reading the field through a signed or
  // floating point type would lose it.
  EXPECT_EQ(s.defaultTimeoutMs, 18446744073709551615ull);
  EXPECT_EQ(s.proxyPort, 65535);
  // Zero is accepted as a port number. Whether it is a usable port is not decided by this reader.
  EXPECT_EQ(s.mockPort, 0);
}

TEST(WireJsonValue, KeyValueItemForms) {
  // An extra key is skipped unexamined, whatever its value.
  EXPECT_EQ(json_value_ok<KeyValueItem>(
                "{\"key\":\"a\",\"value\":\"b\",\"extra\":[null,{\"x\":[1,2.5,true]},\"s\"]}"),
            (KeyValueItem{"a", "b", true}));
  // Only trailing fields can be left out of an array, since a value is matched to its field by
  // position. Here `enabled`, the third field, falls back to true.
  EXPECT_EQ(json_value_ok<KeyValueItem>("[\"a\",\"b\"]"), (KeyValueItem{"a", "b", true}));
  EXPECT_EQ(json_value_ok<KeyValueItem>("[\"a\",\"b\",false]"), (KeyValueItem{"a", "b", false}));
  // Keys are compared byte for byte.
  EXPECT_EQ(kv("{\"Key\":\"a\",\"value\":\"b\"}"), "missing field `key`");
  // `Enabled` counts as an unknown key, so its null is never looked at and `enabled` takes its
  // default. Were the two names treated as equal, this input would fail with "invalid type: null,
  // expected a boolean".
  EXPECT_EQ(kv("{\"key\":\"a\",\"value\":\"b\",\"Enabled\":null}"),
            "ok {\"key\":\"a\",\"value\":\"b\",\"enabled\":true}");
}

// Covers what a reader fills in by itself, and what it keeps as given, for the request record and
// the types nested in it.
TEST(WireJsonValue, RequestDefaultsAndVariants) {
  const auto r = json_value_ok<HttpRequestSpec>(REQ(""));
  // Compares the whole record, so a changed default in any field shows up here. The values after
  // the url are, in declared order, empty params and headers, no auth, no body, empty assertions
  // and extractors, a timeout of 15000 and redirects followed.
  EXPECT_EQ(r, (HttpRequestSpec{"r", "n", "GET", "u", {}, {}, {AuthNone{}}, {BodyNone{}}, {}, {}, 15000, true}));
  // Writing spells out what reading filled in: four keys go in and twelve come out, with empty
  // lists written as `[]` and not dropped. The keys come out in declared order, not in the sorted
  // order used for reading. The "ok" texts in the tables rest on this same output.
  EXPECT_EQ(wire::to_json(r),
            "{\"id\":\"r\",\"name\":\"n\",\"method\":\"GET\",\"url\":\"u\",\"params\":[],\"headers\":[],"
            "\"auth\":{\"type\":\"none\"},\"body\":{\"mode\":\"none\"},\"assertions\":[],"
            "\"extractors\":[],\"timeoutMs\":15000,\"followRedirects\":true}");

  // `in_location` is free text with a default and not an enumeration, so `cookie` passes through
  // unchanged. Once the tag has chosen a variant, keys of the other variants count as unknown: a
  // bearer object with `username` set to 5 is accepted, and the value is gone when the record is
  // written back. The extractor array has to supply `enabled` and `name` although both have
  // defaults, because required fields follow them; only `secret`, the last one, can be left out.
  const ReadCase cases[] = {
      // in_location defaults to header; any other text is kept.
      {"{\"type\":\"api_key\",\"key\":\"k\",\"value\":\"v\"}", auth,
       "ok {\"type\":\"api_key\",\"key\":\"k\",\"value\":\"v\",\"in_location\":\"header\"}"},
      {"{\"type\":\"api_key\",\"key\":\"k\",\"value\":\"v\",\"in_location\":\"cookie\"}", auth,
       "ok {\"type\":\"api_key\",\"key\":\"k\",\"value\":\"v\",\"in_location\":\"cookie\"}"},
      {"[\"api_key\",\"k\",\"v\"]", auth,
       "ok {\"type\":\"api_key\",\"key\":\"k\",\"value\":\"v\",\"in_location\":\"header\"}"},
      {"[\"basic\",\"u\",\"p\"]", auth, "ok {\"type\":\"basic\",\"username\":\"u\",\"password\":\"p\"}"},
      // The none variant ignores every other key; the tag may stand last.
      {"{\"type\":\"none\",\"token\":\"t\"}", auth, "ok {\"type\":\"none\"}"},
      {"{\"token\":null,\"type\":\"none\",\"zz\":[]}", auth, "ok {\"type\":\"none\"}"},
      {"{\"token\":\"t\",\"type\":\"bearer\"}", auth, "ok {\"type\":\"bearer\",\"token\":\"t\"}"},
      {"{\"type\":\"bearer\",\"token\":\"t\",\"username\":5}", auth, "ok {\"type\":\"bearer\",\"token\":\"t\"}"},
      {"{\"mode\":\"raw\",\"content\":\"x\",\"content_type\":\"text/plain\"}", body,
       "ok {\"mode\":\"raw\",\"content\":\"x\",\"content_type\":\"text/plain\"}"},
      {"{\"mode\":\"graphql\",\"query\":\"{a}\",\"variables\":\"{}\"}", body,
       "ok {\"mode\":\"graphql\",\"query\":\"{a}\",\"variables\":\"{}\"}"},
      // Form fields: enabled defaults to true; the array form is accepted.
      {"{\"mode\":\"form\",\"fields\":[{\"key\":\"a\",\"value\":\"b\"}]}", body,
       "ok {\"mode\":\"form\",\"fields\":[{\"key\":\"a\",\"value\":\"b\",\"enabled\":true}]}"},
      {"[\"form\",[[\"a\",\"b\"],{\"key\":\"c\",\"value\":\"d\",\"enabled\":false}]]", body,
       "ok {\"mode\":\"form\",\"fields\":[{\"key\":\"a\",\"value\":\"b\",\"enabled\":true},"
       "{\"key\":\"c\",\"value\":\"d\",\"enabled\":false}]}"},
      {"{\"mode\":\"form\",\"fields\":[]}", body, "ok {\"mode\":\"form\",\"fields\":[]}"},
      // Assertions: target defaults to the empty text.
      {"{\"id\":\"a\",\"kind\":\"header_exists\",\"expected\":\"x\"}", rule,
       "ok {\"id\":\"a\",\"kind\":\"header_exists\",\"target\":\"\",\"expected\":\"x\",\"enabled\":true}"},
      // Extractors: six elements are enough; secret is then false.
      {"[\"e\",false,\"n\",\"regex\",\"a(.)\",\"v\"]", extractor,
       "ok {\"id\":\"e\",\"enabled\":false,\"name\":\"n\",\"source\":\"regex\",\"expression\":\"a(.)\","
       "\"targetVar\":\"v\",\"secret\":false}"},
      {"{\"id\":\"e\",\"source\":\"json_path\",\"expression\":\"$.a\",\"targetVar\":\"v\"}", extractor,
       "ok {\"id\":\"e\",\"enabled\":true,\"name\":\"\",\"source\":\"json_path\",\"expression\":\"$.a\","
       "\"targetVar\":\"v\",\"secret\":false}"},
  };
  run_cases(cases);
}

// These readers check shape and not meaning. A change that adds such checks to the reading step
// would break several of the rows below.
TEST(WireJsonValue, WorkspaceAndToolRecordDefaults) {
  // An `activeId` that matches no profile is accepted, and so are a concurrency and a request
  // total of 0, so code that uses these records has to cope with them. Object and array forms can
  // be mixed at any depth shown here: the bench row is an object whose request is a four-element
  // array. In the run order, `["k","v"]` becomes a variable with `secret` false and `enabled`
  // true, and the seven values given leave only `persistExtractedVars` to its default.
  const ReadCase cases[] = {
      {"{\"id\":\"c\",\"name\":\"C\"}", collection,
       "ok {\"id\":\"c\",\"name\":\"C\",\"fileName\":\"\",\"description\":\"\",\"requests\":[]}"},
      {"{\"key\":\"k\",\"value\":\"v\"}", variable,
       "ok {\"key\":\"k\",\"value\":\"v\",\"secret\":false,\"enabled\":true}"},
      {"{\"activeId\":\"p\",\"profiles\":[]}", environments, "ok {\"activeId\":\"p\",\"profiles\":[]}"},
      {"{\"activeId\":\"nowhere\",\"profiles\":[{\"id\":\"p\",\"name\":\"P\"}]}", environments,
       "ok {\"activeId\":\"nowhere\",\"profiles\":[{\"id\":\"p\",\"name\":\"P\",\"variables\":[]}]}"},
      {"{\"collectionId\":\"c\"}", run_order,
       "ok {\"collectionId\":\"c\",\"collectionName\":\"\",\"requests\":[],\"selectedRequestIds\":[],"
       "\"envVariables\":[],\"delayMs\":0,\"stopOnFailure\":false,\"persistExtractedVars\":false}"},
      {"[\"c\",\"C\",[],[\"a\"],[[\"k\",\"v\"]],5,true]", run_order,
       "ok {\"collectionId\":\"c\",\"collectionName\":\"C\",\"requests\":[],\"selectedRequestIds\":[\"a\"],"
       "\"envVariables\":[{\"key\":\"k\",\"value\":\"v\",\"secret\":false,\"enabled\":true}],"
       "\"delayMs\":5,\"stopOnFailure\":true,\"persistExtractedVars\":false}"},
      {"{\"request\":[\"r\",\"n\",\"GET\",\"u\"],\"concurrency\":0,\"totalRequests\":0}", bench,
       "ok {\"request\":{\"id\":\"r\",\"name\":\"n\",\"method\":\"GET\",\"url\":\"u\",\"params\":[],"
       "\"headers\":[],\"auth\":{\"type\":\"none\"},\"body\":{\"mode\":\"none\"},\"assertions\":[],"
       "\"extractors\":[],\"timeoutMs\":15000,\"followRedirects\":true},\"concurrency\":0,"
       "\"totalRequests\":0,\"envVariables\":[]}"},
      // A mock rule without hitCount reads 0 and writes it; nine elements are enough.
      {"{\"id\":\"m\",\"name\":\"n\",\"method\":\"GET\",\"path\":\"/\",\"status\":200,\"body\":\"\"}", mock,
       "ok {\"id\":\"m\",\"name\":\"n\",\"method\":\"GET\",\"path\":\"/\",\"matchPrefix\":false,"
       "\"status\":200,\"delayMs\":0,\"headers\":[],\"body\":\"\",\"enabled\":true,\"hitCount\":0}"},
      {"[\"m\",\"n\",\"POST\",\"/a\",true,201,25,[[\"h\",\"v\"]],\"b\"]", mock,
       "ok {\"id\":\"m\",\"name\":\"n\",\"method\":\"POST\",\"path\":\"/a\",\"matchPrefix\":true,"
       "\"status\":201,\"delayMs\":25,\"headers\":[{\"key\":\"h\",\"value\":\"v\",\"enabled\":true}],"
       "\"body\":\"b\",\"enabled\":true,\"hitCount\":0}"},
  };
  run_cases(cases);
}

// Pins the difference between an exclude list that is absent and one that is given, in both the
// object and the array form.
TEST(WireJsonValue, SettingsForms) {
  const std::string defaults_list = "[\"*.harbinet.dev\",\"*.local\"]";
  // With the key absent, the built-in list is used. The next check is its opposite: an explicit
  // empty list is kept, so a user can switch the exclusions off. Treating empty as absent would
  // bring the defaults back on every read.
  EXPECT_EQ(json_value_ok<AppSettings>(SETTINGS("")).proxyExcludeHosts, default_proxy_exclude_hosts());
  EXPECT_TRUE(json_value_ok<AppSettings>(SETTINGS(",\"proxyExcludeHosts\":[]")).proxyExcludeHosts.empty());
  // Seven values cover the seven required fields, so the list is the single trailing field left
  // out and takes its default.
  const auto arr7 = json_value_ok<AppSettings>("[\"dark\",\"en\",\"/w\",1,false,0,2]");
  EXPECT_EQ(arr7, (AppSettings{"dark", "en", "/w", 1, false, 0, 2, default_proxy_exclude_hosts()}));
  // A list that is given replaces the defaults and is not added to them: `["x"]` yields just "x".
  const auto arr8 = json_value_ok<AppSettings>("[\"dark\",\"en\",\"/w\",1,false,0,2,[\"x\"]]");
  EXPECT_EQ(arr8.proxyExcludeHosts, std::vector<std::string>{"x"});
  // In a command argument a repeated key keeps its last value (the shell's
  // parser has already merged it).
  const auto twice = json_value_ok<AppSettings>(
      "{\"theme\":\"dark\",\"theme\":\"eyecare\",\"locale\":\"en\",\"workspacePath\":\"\","
      "\"defaultTimeoutMs\":1,\"followRedirects\":true,\"proxyPort\":1,\"mockPort\":2}");
  // The text reader treats the same repetition differently and stops with "duplicate field
  // `theme`". Settings that pass as a command argument can therefore still be refused as a file.
  EXPECT_EQ(twice.theme, "eyecare");
}

// ---------------------------------------------------------------------------
// The settings file: keys in written order, duplicates refused, positions.

TEST(WireJsonText, FaultsCarryTheirPosition) {
  const ReadCase cases[] = {
      {"{\"theme\":\"a\",\"theme\":\"b\"}", settings_text, "duplicate field `theme` at line 1 column 20"},
      {"{\n  \"theme\": \"dark\",\n  \"locale\": \"en\",\n  \"theme\": \"light\"\n}", settings_text,
       "duplicate field `theme` at line 4 column 9"},
      // Keys are taken in the order written, so the first written bad key wins.
      {"{\"proxyPort\":70000,\"theme\":5}", settings_text,
       "invalid value: integer `70000`, expected u16 at line 1 column 18"},
      {"{\"theme\":5,\"proxyPort\":70000}", settings_text,
       "invalid type: integer `5`, expected a string at line 1 column 10"},
      {"{\n  \"theme\": null,\n  \"locale\": \"en\"\n}", settings_text,
       "invalid type: null, expected a string at line 2 column 15"},
      {"{\n  \"locale\": \"en\",\n  \"workspacePath\": \"\",\n  \"defaultTimeoutMs\": 15000,\n"
       "  \"followRedirects\": true,\n  \"proxyPort\": 8899,\n  \"mockPort\": 9099\n}",
       settings_text, "missing field `theme` at line 8 column 1"},
      {"{\"theme\":\"a\",\"locale\":\"b\",\"workspacePath\":\"\",\"defaultTimeoutMs\":15000.0}", settings_text,
       "invalid type: floating point `15000.0`, expected u64 at line 1 column 71"},
      {"{\"theme\":\"a\",\"locale\":\"b\",\"followRedirects\":\"true\"}", settings_text,
       "invalid type: string \"true\", expected a boolean at line 1 column 50"},
      {"[\"light\",\"zh-CN\",\"\",15000,true,8899]", settings_text,
       "invalid length 6, expected struct AppSettings with 8 elements at line 1 column 36"},
      {"[\"light\",\"zh-CN\",\"\",15000,true,8899,9099,[],1]", settings_text,
       "invalid length 9, expected fewer elements in array at line 1 column 46"},
      {"\"light\"", settings_text, "invalid type: string \"light\", expected struct AppSettings at line 1 column 7"},
      {SETTINGS(",\"proxyExcludeHosts\":[\"a\",\n7]"), settings_text,
       "invalid type: integer `7`, expected a string at line 2 column 1"},
      // Unknown keys are skipped, and may repeat.
      {SETTINGS(",\"extra\":[1,{\"x\":null}],\"extra\":null"), settings_text,
       "ok {\"theme\":\"light\",\"locale\":\"en\",\"workspacePath\":\"/w\",\"defaultTimeoutMs\":1,"
       "\"followRedirects\":true,\"proxyPort\":1,\"mockPort\":2,"
       "\"proxyExcludeHosts\":[\"*.harbinet.dev\",\"*.local\"]}"},
  };
  run_cases(cases);
}

// Repeats the main settings forms through the text reader, since both readers must agree on
// defaults even though they differ on order, duplicates and positions.
TEST(WireJsonText, SettingsFileForms) {
  // The seven required keys give the default exclude list; an empty list stays empty.
  EXPECT_EQ(json_text_ok<AppSettings>(SETTINGS("")).proxyExcludeHosts, default_proxy_exclude_hosts());
  // The empty list must survive here above all, because a settings file is read again later and
  // would otherwise lose the user's choice.
  EXPECT_TRUE(json_text_ok<AppSettings>(SETTINGS(",\"proxyExcludeHosts\":[]")).proxyExcludeHosts.empty());
  // The array form: seven values in declared order, an eighth for the list.
  EXPECT_EQ(json_text_ok<AppSettings>(" [\"dark\", \"en\", \"/w\", 1, false, 0, 2]\n"),
            (AppSettings{"dark", "en", "/w", 1, false, 0, 2, default_proxy_exclude_hosts()}));
  // An eighth value sets the list and keeps its order; again nothing from the default list is
  // mixed in.
  EXPECT_EQ(json_text_ok<AppSettings>("[\"dark\",\"en\",\"/w\",1,false,0,2,[\"a\",\"b\"]]").proxyExcludeHosts,
            (std::vector<std::string>{"a", "b"}));
  // Syntax faults are the text reader's own, and come before any record rule.
  const std::string broken = settings_text("{\"theme\":\"a\",}");
  // `rfind` with start position 0 can only match at the very beginning, so this is a prefix test.
  // The column number is left open on purpose of the comparison, because the prefix ends right
  // before it. The trailing comma is reported although six required keys are missing as well,
  // which shows that syntax comes first.
  EXPECT_EQ(broken.rfind("trailing comma at line 1 column", 0), 0u) << broken;
}

}  // namespace
}  // namespace harbinet

/*
 * Turns a stored collection into a Markdown, Postman or OpenAPI text held in memory and, as a
 * separate step, writes a given text to disk unchanged. The command loads the collection and the
 * variables from the workspace, gathers the secret values into one SecretMask and hands that to
 * the exporter for the chosen format, which applies it while building the document. Credentials
 * and header values pass two layers: redaction of the whole value, then a search for secret values
 * if the first left the text as it was. The Markdown helpers all append to one string, and each
 * block they write ends with a blank line so that the next heading starts cleanly.
 */
#include "src/workspace/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "model/headers.h"
#include "model/text.h"
#include "src/workspace/environments.h"
#include "src/workspace/export_openapi.h"
#include "src/workspace/unicode_case.h"
#include "src/workspace/yaml_store.h"

namespace harbinet {

namespace fs = std::filesystem;

namespace {

// Joins several lambdas into one callable, so that std::visit picks the lambda by the type the
// variant holds. The visits below have no catch-all lambda, so a new alternative in AuthConfig or
// BodyConfig stops the build until it is handled here.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the lambda types from the braced list, as they have no names to write out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Converts one piece that holds no NUL. Invalid UTF-8 is repaired first, so the conversion only
// ever gets valid text.
std::string upper_piece(std::string_view piece) {
  if (piece.empty()) return {};
  const std::string valid = is_valid_utf8(piece) ? std::string(piece) : to_valid_utf8(piece);
  return unicode_case_upper(valid);
}

// ---- Markdown ------------------------------------------------------------------

void line(std::string& out, std::string_view text) {
  out += text;
  out += '\n';
}

// Serves for both ends of a code block: with an info word such as "json" it opens one, with an
// empty one it closes it or opens a plain block.
void fence(std::string& out, std::string_view info) {
  out += "```";
  line(out, info);
}

std::string escape_pipes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// Only the token, the password and the key's value count as credentials and can be redacted whole.
// The user name, the key's name and its location stay readable, apart from secret values found in
// them.
void markdown_auth(std::string& out, const AuthConfig& auth, bool mask, const SecretMask& s) {
  std::visit(Overloaded{
                 [&](const AuthNone&) {},
                 [&](const AuthBearer& a) {
                   out += "**Auth**: Bearer Token (`" + masked_credential(a.token, mask, s) + "`)\n\n";
                 },
                 [&](const AuthBasic& a) {
                   out += "**Auth**: Basic (`" + s(a.username) + "` : `" + masked_credential(a.password, mask, s) +
                          "`)\n\n";
                 },
                 [&](const AuthApiKey& a) {
                   out += "**Auth**: API Key `" + s(a.key) + "` in `" + s(a.in_location) + "` (`" +
                          masked_credential(a.value, mask, s) + "`)\n\n";
                 },
             },
             auth.value);
}

void markdown_body(std::string& out, const BodyConfig& body, const SecretMask& s) {
  std::visit(Overloaded{
                 [&](const BodyNone&) {},
                 [&](const BodyJson& b) {
                   out += "### Request Body (`application/json`)\n\n";
                   fence(out, "json");
                   line(out, s(b.content));
                   fence(out, "");
                   out += '\n';
                 },
                 [&](const BodyRaw& b) {
                   out += "### Request Body (`" + s(b.content_type) + "`)\n\n";
                   fence(out, "");
                   line(out, s(b.content));
                   fence(out, "");
                   out += '\n';
                 },
                 [&](const BodyForm& b) {
                   markdown_kv_table(out, "Form Body (`application/x-www-form-urlencoded`)", b.fields, false, s);
                 },
                 [&](const BodyGraphql& b) {
                   out += "### GraphQL Query\n\n";
                   fence(out, "graphql");
                   line(out, s(b.query));
                   fence(out, "");
                   // The variables get a block of their own, since they are JSON and not part of
                   // the query language.
                   fence(out, "json");
                   line(out, s(b.variables));
                   fence(out, "");
                   out += '\n';
                 },
             },
             body.value);
}

void markdown_request(std::string& out, std::size_t number, const HttpRequestSpec& r, bool mask,
                      const SecretMask& s) {
  const std::string method = s(unicode_upper(r.method));
  const std::string url = s(r.url);
  out += "---\n\n## " + std::to_string(number) + ". " + s(r.name) + "\n\n";
  fence(out, "http");
  line(out, method + " " + url);
  fence(out, "");
  out += '\n';
  markdown_auth(out, r.auth, mask, s);
  // The false keeps a parameter that is named like a sensitive header from being redacted whole.
  // Secret values inside it are still replaced through s.
  markdown_kv_table(out, "Query Parameters", r.params, false, s);
  markdown_kv_table(out, "Headers", r.headers, mask, s);
  markdown_body(out, r.body, s);

  if (!r.assertions.empty()) {
    out += "### Assertions\n\n";
    line(out, "| Kind | Target | Expected | Enabled |");
    line(out, "|------|--------|----------|---------|");
    for (const AssertionRule& a : r.assertions) {
      out += "| `" + std::string(printed_name(a.kind)) + "` | `" + s(a.target) + "` | `" + s(a.expected) + "` | " +
             (a.enabled ? "yes" : "no") + " |\n";
    }
    out += '\n';
  }
  if (!r.extractors.empty()) {
    out += "### Variable Extractors\n\n";
    line(out, "| Source | Expression | Target Variable | Secret |");
    line(out, "|--------|------------|-----------------|--------|");
    for (const ResponseExtractor& e : r.extractors) {
      // The target is printed in the form that later requests use it: tok becomes {{tok}}.
      out += "| `" + std::string(printed_name(e.source)) + "` | `" + s(e.expression) + "` | `{{" + s(e.targetVar) +
             "}}` | " + (e.secret ? "yes" : "no") + " |\n";
    }
    out += '\n';
  }
}

// Creates or truncates `path` and writes `bytes` in one go.
AppResult<Unit> write_plain_file(const fs::path& path, std::string_view bytes) {
  // Opened without waiting (a FIFO would wait for a reader) and emptied only
  // once it is known to be a regular file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  // A FIFO that nobody reads ends here, because a non-blocking open for writing fails on it
  // instead of waiting.
  if (fd < 0) return unexpected(AppError::io(io_error_text(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(AppError::io("not a regular file: " + path.string()));
  }
  // Truncation is a step of its own, not an open flag, so a path refused above is left as it was.
  if (::ftruncate(fd, 0) != 0) {
    // errno is kept before the close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    return unexpected(AppError::io(io_error_text(err)));
  }
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so the loop goes on from what was taken. With empty
  // content it does not run, and the file stays empty.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return unexpected(AppError::io(io_error_text(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  // A close can report a delayed write error, so its result counts. An interrupted close is not
  // treated as a failure, and it is not repeated, since the descriptor may already be released and
  // reused.
  if (::close(fd) != 0 && errno != EINTR) return unexpected(AppError::io(io_error_text(errno)));
  return Unit{};
}

}  // namespace

// ---- masking ----------------------------------------------------------------------

SecretMask::SecretMask(const std::vector<EnvVariable>& variables, bool mask) {
  if (!mask) return;
  for (const EnvVariable& v : variables) {
    // Empty values must stay out: an empty search text matches everywhere with length zero, and
    // the replacing loop would never move forward.
    if (v.secret && !v.value.empty()) secrets_.push_back(v.value);
  }
}

std::string SecretMask::operator()(std::string_view text) const {
  std::string out(text);
  for (const std::string& secret : secrets_) {
    if (out.find(secret) == std::string::npos) continue;
    std::string next;
    std::size_t from = 0;
    // Copies the text between matches and puts the mark in place of each match. With the secret
    // "ab", "k=ab;ab" matches at 2 and at 5 and becomes "k=[REDACTED];[REDACTED]". The search
    // resumes after the match in the old text, so a mark just written is not searched for the same
    // secret.
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, from)) {
      next.append(out, from, at - from);
      next += kRedacted;
      from = at + secret.size();
    }
    next.append(out, from, std::string::npos);
    out = std::move(next);
  }
  return out;
}

// Takes in inactive profiles too, since a secret of any profile may have been typed into a
// request. Duplicates are kept.
std::vector<EnvVariable> all_variables(const EnvironmentsFile& environments) {
  std::vector<EnvVariable> out;
  for (const EnvironmentProfile& p : environments.profiles) out.insert(out.end(), p.variables.begin(), p.variables.end());
  return out;
}

std::string unicode_upper(std::string_view text) {
  // GLib stops at a NUL byte, so each piece between them is converted alone.
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t nul = text.find('\0', from);
    // A text that ends in NUL gives a last empty piece, which adds nothing, so the number of NUL
    // bytes stays the same.
    out += upper_piece(text.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from));
    if (nul == std::string_view::npos) break;
    out += '\0';
    from = nul + 1;
  }
  return out;
}

std::string mask_export_value(std::string_view value, bool mask) {
  const std::string_view t = trim(value);
  if (!mask || t.empty()) return std::string(value);
  // Keeps "{{token}}" but redacts "{{a}}{{b}}", whose inner part "a}}{{b" holds a closing pair,
  // and "Bearer {{token}}", which does not start with the braces. The size test rules out "{{}}",
  // which names nothing. The kept value is returned with its outer spaces.
  if (t.size() > 4 && t.starts_with("{{") && t.ends_with("}}") &&
      t.substr(2, t.size() - 4).find("}}") == std::string_view::npos) {
    return std::string(value);
  }
  return std::string(kRedacted);
}

std::string mask_export_header(const KeyValueItem& header, bool mask) {
  if (mask && is_sensitive_header(header.key)) return mask_export_value(header.value, true);
  return header.value;
}

std::string masked_credential(std::string_view value, bool mask, const SecretMask& secrets) {
  std::string shown = mask_export_value(value, mask);
  // A redacted value is returned at once, so that a secret which happens to be part of the mark
  // cannot rewrite it.
  if (shown != value) return shown;
  return secrets(value);
}

std::string masked_header_value(const KeyValueItem& header, bool mask, const SecretMask& secrets) {
  std::string shown = mask_export_header(header, mask);
  if (shown != header.value) return shown;
  return secrets(header.value);
}

// ---- Markdown ------------------------------------------------------------------

void markdown_kv_table(std::string& out, std::string_view title, const std::vector<KeyValueItem>& items, bool mask,
                       const SecretMask& secrets) {
  bool any = false;
  for (const KeyValueItem& item : items) {
    if (!item.enabled || is_blank(item.key)) continue;
    // The heading waits for the first item that is kept, so a list of disabled or blank items
    // leaves no empty table.
    if (!any) {
      out += "### ";
      out += title;
      out += "\n\n| Key | Value |\n|-----|-------|\n";
      any = true;
    }
    // Masking has to come before the pipes are escaped: a secret "a|b" would be written "a\|b" and
    // no longer be found.
    const std::string value = masked_header_value(item, mask, secrets);
    out += "| `" + secrets(item.key) + "` | `" + escape_pipes(value) + "` |\n";
  }
  if (any) out += '\n';
}

std::string export_markdown(const CollectionFile& c, bool mask, const SecretMask& s) {
  std::string out = "# " + s(c.name) + "\n\n";
  if (const std::string_view description = trim(c.description); !description.empty()) {
    out += s(description) + "\n\n";
  }
  out += "> Exported by **";
  out += kProductName;
  out += "** \u00B7 " + std::to_string(c.requests.size()) + " endpoint(s)\n\n";
  if (c.requests.empty()) return out;

  out += "## Table of Contents\n\n";
  std::size_t number = 0;
  for (const HttpRequestSpec& r : c.requests) {
    out += std::to_string(++number) + ". `" + s(unicode_upper(r.method)) + "` **" + s(r.name) + "** \u2014 `" +
           s(r.url) + "`\n";
  }
  out += '\n';
  // The sections are counted afresh in the same order, so entry 3 of the contents is section 3
  // below.
  number = 0;
  for (const HttpRequestSpec& r : c.requests) markdown_request(out, ++number, r, mask, s);
  return out;
}

// ---- dispatcher and commands ------------------------------------------------------

AppResult<ExportedSpec> export_collection(const CollectionFile& collection, const std::vector<EnvVariable>& variables,
                                          ExportFormat format, bool mask) {
  const std::string slug = collection_slug(collection.name);
  // With masking off this mask is empty and returns texts unchanged, so the exporters can call it
  // without checking the flag.
  const SecretMask secrets(variables, mask);
  ExportedSpec out;
  out.format = format;
  switch (format) {
    case ExportFormat::Markdown:
      out.suggestedFilename = slug + ".md";
      out.mimeType = "text/markdown";
      out.content = export_markdown(collection, mask, secrets);
      break;
    case ExportFormat::PostmanV21:
      out.suggestedFilename = slug + ".postman_collection.json";
      out.mimeType = "application/json";
      // dump throws on a string that is not valid UTF-8. The exception becomes an error result
      // here and does not reach the caller.
      try {
        out.content = postman_collection_document(collection, mask, secrets).dump(2);
      } catch (const nlohmann::json::exception& e) {
        return unexpected(AppError::json(e.what()));
      }
      break;
    case ExportFormat::OpenApi30: {
      out.suggestedFilename = slug + ".openapi.yaml";
      out.mimeType = "application/yaml";
      auto text = export_openapi(collection, mask, secrets);
      if (!text) return unexpected(std::move(text).error());
      out.content = std::move(text).value();
      break;
    }
  }
  return out;
}

AppResult<ExportedSpec> export_collection_spec(const fs::path& root, std::string_view collection_id,
                                               ExportFormat format, bool mask) {
  if (auto ready = ensure_workspace(root); !ready) return unexpected(std::move(ready).error());
  auto collections = list_collection_files(root);
  if (!collections) return unexpected(std::move(collections).error());
  auto found = find_collection(*collections, collection_id);
  if (!found) return unexpected(AppError::workspace("collection not found: " + excerpt(collection_id)));
  std::vector<EnvVariable> variables;
  // Loading writes the default environments when the file is missing, so an export can create that
  // file.
  if (auto environments = load_environments_file(root)) variables = all_variables(*environments);
  return export_collection(*found, variables, format, mask);
}

AppResult<std::string> save_exported_spec(std::string_view file_path, std::string_view content) {
  const std::string_view trimmed = trim(file_path);
  if (trimmed.empty()) return unexpected(AppError::invalid_input("file path is empty"));
  // A path with a NUL inside would be cut short when it is passed to open as a C string, and
  // another file would be written.
  if (auto checked = refuse_nul_in_path(trimmed); !checked) return unexpected(std::move(checked).error());
  const fs::path path{std::string(trimmed)};
  // A bare name such as "api.md" has no parent and lands in the current folder. Folders that
  // already exist are no error.
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return unexpected(AppError::io(io_error_text(ec.value())));
  }
  if (auto written = write_plain_file(path, content); !written) return unexpected(std::move(written).error());
  return std::string(trimmed);
}

}  // namespace harbinet

// harbinet-invoke: the headless shell. It reads one call per line on
// standard input and writes answers, channel messages and events as JSON
// lines on standard output, running the calls as the desktop shell does:
// synchronous commands on the thread that reads input, asynchronous ones on
// the runtime. At end of input it waits for every outstanding answer, then
// runs the exit handler.
//
//   in:   {"id":1,"cmd":"proxy_status","args":{}}
//   out:  {"id":1,"ok":{"running":false,"port":8899,"capturedCount":0}}
//         {"id":2,"err":"Command nope not found"}
//         {"id":3,"channel":"onProgress","message":{...}}
//         {"event":"harbinet://mock-hit","payload":{...}}
#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "model/wire.h"

#include "model/text.h"
#include "src/commands/args.h"
#include "src/commands/call.h"
#include "src/commands/call_request.h"
#include "src/commands/dispatcher.h"
#include "src/runtime/descriptor_limit.h"
#include "src/runtime/runtime.h"
#include "src/state/app_dir.h"
#include "src/state/app_state.h"

namespace harbinet {
namespace {

// Standard output, one whole line at a time. Lines are made by their
// callers and queued in order; whoever finds no write in progress writes
// the queue (its own line and whatever joined it meanwhile) and flushes,
// outside the lock, so that threads sending at the same time neither wait
// for one another's writes nor cost a write each. A long answer (split_line)
// is written in pieces while it holds the writer's turn.
class Output {
 public:
  void line(std::string_view text) { line({text}); }
  void line(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 1;
    for (std::string_view piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    for (std::string_view piece : pieces) text += piece;
    text += '\n';
    std::unique_lock lock(mutex_);
    if (closed_) return;
    queued_ += text;
    if (writing_) return;  // the write in progress takes it along
    writing_ = true;
    write_queued(lock);
    writing_ = false;
    turn_.notify_all();
  }
  // One answer line whose long texts were left out of `json` (each as the
  // string marker + its index): the JSON is written up to each marker, then
  // the text, escaped piece by piece into a small buffer, so that a 20 MiB
  // body is neither copied into a JSON text nor into a line.
  void split_line(std::string_view head, std::string_view json, const wire::LongTexts& texts,
                  std::string_view tail) {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return !writing_ || closed_; });
    if (closed_) return;
    writing_ = true;
    write_queued(lock);  // the lines before it
    lock.unlock();
    std::fwrite(head.data(), 1, head.size(), stdout);
    std::string buffer;
    walk_long_texts(
        json, texts, [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); },
        [&](std::string_view text) { write_json_string(text, buffer); });
    std::fwrite(tail.data(), 1, tail.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    lock.lock();
    write_queued(lock);  // those that came meanwhile
    writing_ = false;
    turn_.notify_all();
  }

  // Writes what is queued and keeps the output closed for good: nothing
  // more is written.
  void close() {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return !writing_; });
    writing_ = true;
    write_queued(lock);
    closed_ = true;
    std::fflush(nullptr);
  }

 private:
  // Under the lock, with the writer's turn: writes the queue until it
  // stays empty, unlocking while it writes.
  void write_queued(std::unique_lock<std::mutex>& lock) {
    while (!queued_.empty()) {
      std::string batch;
      batch.swap(queued_);
      lock.unlock();
      std::fwrite(batch.data(), 1, batch.size(), stdout);
      std::fflush(stdout);
      batch.clear();
      lock.lock();
      constexpr std::size_t kKept = std::size_t{1} << 20;
      if (queued_.empty() && batch.capacity() <= kKept) queued_.swap(batch);  // keeps the room
    }
  }

  // `text` (valid UTF-8) as a JSON string, escaped in pieces that end on a
  // character boundary.
  static void write_json_string(std::string_view text, std::string& buffer) {
    constexpr std::size_t kPiece = std::size_t{1} << 18;
    std::fputc('"', stdout);
    while (!text.empty()) {
      std::size_t n = std::min(kPiece, text.size());
      while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
      buffer.clear();
      wire::append_json_string(buffer, text.substr(0, n));
      // Without the quotes that append_json_string puts around the piece.
      std::fwrite(buffer.data() + 1, 1, buffer.size() - 2, stdout);
      text.remove_prefix(n);
    }
    std::fputc('"', stdout);
  }

  std::mutex mutex_;
  std::condition_variable turn_;
  std::string queued_;
  bool writing_ = false;
  bool closed_ = false;
};

// Counts the calls that still await their answer.
class Outstanding {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    zero_.notify_all();
  }
  void wait_for_zero() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  std::size_t count_ = 0;
};

std::string dump_json(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

class InvokeEvents final : public EventSink {
 public:
  explicit InvokeEvents(std::shared_ptr<Output> out) : out_(std::move(out)) {}
  void emit(std::string_view event, std::string payload_json) noexcept override {
    try {
      out_->line({"{\"event\":", json_string(event), ",\"payload\":", payload_json, "}"});
    } catch (...) {
    }
  }

 private:
  std::shared_ptr<Output> out_;
};

class InvokeChannel final : public Channel {
 public:
  InvokeChannel(std::shared_ptr<Output> out, std::string id_json, std::string key)
      : out_(std::move(out)), id_json_(std::move(id_json)), key_json_(json_string(key)) {}
  bool send(std::string json) override {
    out_->line({"{\"id\":", id_json_, ",\"channel\":", key_json_, ",\"message\":", json, "}"});
    return true;
  }

 private:
  std::shared_ptr<Output> out_;
  std::string id_json_;
  std::string key_json_;
};

class InvokeCall final : public Call {
 public:
  InvokeCall(std::shared_ptr<Output> out, std::shared_ptr<Outstanding> outstanding, std::string id_json,
             std::string command, nlohmann::json args)
      : out_(std::move(out)),
        outstanding_(std::move(outstanding)),
        id_json_(std::move(id_json)),
        command_(std::move(command)),
        args_(std::move(args)) {
    outstanding_->add();
  }

  // A call dropped unanswered (its task was discarded) still gets a line,
  // so that nobody waits for it forever.
  ~InvokeCall() override {
    if (!answered()) reject(json_string(command_ + " was dropped without an answer"));
  }

  std::string_view command() const override { return command_; }
  // Long texts are written straight from the result (see Output::split_line).
  std::size_t split_texts_from() const override { return std::size_t{1} << 16; }
  bool borrows_long_texts() const override { return true; }
  const nlohmann::json& args() const override { return args_; }

  // Any JSON value passed under a channel key stands for a channel.
  Result<std::shared_ptr<Channel>, std::string> channel(std::string_view key) override {
    return std::shared_ptr<Channel>(std::make_shared<InvokeChannel>(out_, id_json_, std::string(key)));
  }

 protected:
  void deliver(bool ok, std::string json) noexcept override {
    try {
      out_->line({"{\"id\":", id_json_, ok ? ",\"ok\":" : ",\"err\":", json, "}"});
    } catch (...) {
    }
    outstanding_->done();
  }
  void deliver_split(std::string json, wire::LongTexts texts) noexcept override {
    try {
      out_->split_line("{\"id\":" + id_json_ + ",\"ok\":", json, texts, "}");
    } catch (...) {
    }
    outstanding_->done();
  }

 private:
  std::shared_ptr<Output> out_;
  std::shared_ptr<Outstanding> outstanding_;
  std::string id_json_;
  std::string command_;
  nlohmann::json args_;
};

struct Options {
  enum class Dir { Default, Given, None } dir = Dir::Default;
  std::filesystem::path app_dir;
};

void usage(std::FILE* to) {
  std::fputs(
      "usage: harbinet-invoke [--app-dir DIR | --no-app-dir]\n"
      "Reads one call per line on standard input, {\"id\":N,\"cmd\":\"name\",\"args\":{...}},\n"
      "and writes answers, channel messages and events as JSON lines on standard output.\n"
      "  --app-dir DIR   keep settings.json in DIR (default: the per-user application folder)\n"
      "  --no-app-dir    no application folder: settings live in memory only\n",
      to);
}

std::optional<Options> parse_options(int argc, char** argv, int& exit_code) {
  Options opts;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      exit_code = 0;
      return std::nullopt;
    }
    if (arg == "--no-app-dir") {
      opts.dir = Options::Dir::None;
    } else if (arg == "--app-dir" && i + 1 < argc) {
      opts.dir = Options::Dir::Given;
      opts.app_dir = argv[++i];
    } else if (arg.rfind("--app-dir=", 0) == 0 && arg.size() > 10) {
      opts.dir = Options::Dir::Given;
      opts.app_dir = std::string(arg.substr(10));
    } else {
      std::fprintf(stderr, "harbinet-invoke: unknown or incomplete option: %s\n", argv[i]);
      usage(stderr);
      exit_code = 2;
      return std::nullopt;
    }
  }
  return opts;
}

class Runner {
 public:
  Runner(const Dispatcher& dispatcher, std::shared_ptr<Output> out)
      : dispatcher_(dispatcher), out_(std::move(out)), outstanding_(std::make_shared<Outstanding>()) {}

  void handle_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_blank(line)) return;

    nlohmann::json input;
    try {
      input = nlohmann::json::parse(line);
    } catch (const std::exception& e) {
      // The caller waits on its id: answer under it when the line shows one.
      return input_error(recover_call_id(line).value_or("null"), e.what());
    }
    if (!input.is_object()) return input_error("null", "a call is one JSON object");

    const auto id_it = input.find("id");
    const std::string id_json = id_it == input.end() ? "null" : dump_json(*id_it);
    auto request = read_call_request(std::move(input));
    if (!request) return input_error(id_json, request.error());

    dispatch_or_reject(dispatcher_, std::make_unique<InvokeCall>(out_, outstanding_, id_json, request->command,
                                                                 std::move(request->args)));
  }

  void wait_for_answers() { outstanding_->wait_for_zero(); }

 private:
  void input_error(const std::string& id_json, std::string_view why) {
    out_->line("{\"id\":" + id_json + ",\"err\":" + json_string("invalid input line: " + std::string(why)) + "}");
  }

  const Dispatcher& dispatcher_;
  std::shared_ptr<Output> out_;
  std::shared_ptr<Outstanding> outstanding_;
};

int run(int argc, char** argv) {
  int exit_code = 0;
  auto opts = parse_options(argc, argv, exit_code);
  if (!opts) return exit_code;

  std::optional<std::filesystem::path> app_dir;
  switch (opts->dir) {
    case Options::Dir::Default: app_dir = default_app_dir(); break;
    case Options::Dir::Given: app_dir = opts->app_dir; break;
    case Options::Dir::None: break;
  }

  // Network writes to a closed peer must fail with an error, not end us.
  std::signal(SIGPIPE, SIG_IGN);
  // Room for the servers' connections beside the rest (the desktop's soft
  // limit is often 1024 under a much higher hard one).
  raise_descriptor_limit();

  auto out = std::make_shared<Output>();
  std::unique_ptr<AppState> state = create_app_state(std::move(app_dir));
  InvokeEvents events(out);
  Runtime runtime;
  const Dispatcher dispatcher(CommandContext{state.get(), &runtime, &events});

  Runner runner(dispatcher, out);
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) runner.handle_line(line);

  runner.wait_for_answers();
  state->shutdown_all();
  // As the desktop shell does after its exit handler: the process ends here
  // and whatever the runtime still held is dropped with it. The workers are
  // not joined (the kernel ends them at once); holding the output makes sure
  // no line is cut in half by the exit and none starts after it.
  out->close();
  std::_Exit(0);
}

}  // namespace
}  // namespace harbinet

int main(int argc, char** argv) {
  try {
    // Standard output carries only answer lines: warnings (such as a
    // skipped collection file) go to standard error.
    spdlog::set_default_logger(spdlog::stderr_logger_mt("harbinet_lib"));
    return harbinet::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "harbinet-invoke: %s\n", e.what());
    return 1;
  }
}

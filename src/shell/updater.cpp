#include "src/shell/updater.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "src/commands/args.h"
#include "src/commands/async_call.h"
#include "src/runtime/runtime.h"
#include "src/shell/config.h"
#include "src/shell/process.h"
#include "src/updater/updater.h"

namespace harbinet::shell {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::uint64_t kDefaultCheckTimeoutMs = 15000;
// A longer wait is taken as a day, so that no deadline overflows the clock.
constexpr std::uint64_t kMaxCheckTimeoutMs = std::uint64_t{24} * 60 * 60 * 1000;

// Ids of found updates, unique for the life of the process.
std::atomic<std::uint64_t> next_rid{1};

std::string no_update_text(std::uint64_t rid) { return "no update with id " + std::to_string(rid); }

class UpdateStore;

// The right to download or install one update: while it is held, every other
// claim of the same rid is refused. Given back by done() or installed(), which
// a task calls before it answers (so that the page's next call finds the rid
// free), or else when the claim goes.
class Claim {
 public:
  Claim(std::shared_ptr<UpdateStore> store, std::uint64_t rid, updater::UpdateInfo info,
        std::shared_ptr<const updater::VerifiedUpdate> verified)
      : store_(std::move(store)), rid_(rid), info_(std::move(info)), verified_(std::move(verified)) {}
  Claim(Claim&& other) noexcept
      : store_(std::move(other.store_)),
        rid_(other.rid_),
        info_(std::move(other.info_)),
        verified_(std::move(other.verified_)) {}
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  Claim& operator=(Claim&&) = delete;
  ~Claim();

  std::uint64_t rid() const { return rid_; }
  const updater::UpdateInfo& info() const { return info_; }
  // The bytes an earlier download verified, or null.
  const std::shared_ptr<const updater::VerifiedUpdate>& verified() const { return verified_; }

  // Keeps verified bytes under the rid for a later install.
  void keep(std::shared_ptr<const updater::VerifiedUpdate> verified);
  // Gives the rid back for another download or install.
  void done();
  // The update is in place: the rid is done with for good.
  void installed();

 private:
  std::shared_ptr<UpdateStore> store_;
  std::uint64_t rid_;
  updater::UpdateInfo info_;
  std::shared_ptr<const updater::VerifiedUpdate> verified_;
};

// The updates found by the checks, by rid, with what has been done to them.
class UpdateStore : public std::enable_shared_from_this<UpdateStore> {
 public:
  std::uint64_t add(updater::UpdateInfo info) {
    const std::uint64_t rid = next_rid.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    entries_.emplace(rid, Entry{std::move(info), nullptr, false});
    return rid;
  }

  // Marks rid busy; why not, when it is unknown or busy already.
  Result<Claim, std::string> claim(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(rid);
    if (it == entries_.end()) return unexpected(no_update_text(rid));
    if (it->second.busy) {
      return unexpected("update " + std::to_string(rid) + " is already being downloaded or installed");
    }
    it->second.busy = true;
    return Claim(shared_from_this(), rid, it->second.info, it->second.verified);
  }

 private:
  friend class Claim;

  struct Entry {
    updater::UpdateInfo info;
    std::shared_ptr<const updater::VerifiedUpdate> verified;
    bool busy = false;
  };

  void release(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(rid); it != entries_.end()) it->second.busy = false;
  }
  void keep(std::uint64_t rid, std::shared_ptr<const updater::VerifiedUpdate> verified) {
    std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(rid); it != entries_.end()) it->second.verified = std::move(verified);
  }
  void erase(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    entries_.erase(rid);
  }

  std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
};

Claim::~Claim() { done(); }

void Claim::keep(std::shared_ptr<const updater::VerifiedUpdate> verified) {
  if (store_) store_->keep(rid_, std::move(verified));
}

void Claim::done() {
  if (store_) store_->release(rid_);
  store_.reset();
}

void Claim::installed() {
  if (store_) store_->erase(rid_);
  store_.reset();
}

// Turns the download's progress into the channel's events: Started when the
// head has arrived, a Progress for each piece, Finished at the end.
class DownloadEvents {
 public:
  explicit DownloadEvents(std::shared_ptr<Channel> channel) : state_(std::make_shared<State>()) {
    state_->channel = std::move(channel);
  }

  updater::DownloadProgress callback() const {
    return [state = state_](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
      if (!state->started) {
        state->started = true;
        state->channel->send(R"({"event":"Started","data":{"contentLength":)" +
                             (total ? std::to_string(*total) : std::string("null")) + "}}");
      }
      if (downloaded <= state->sent) return;
      state->channel->send(R"({"event":"Progress","data":{"chunkLength":)" +
                           std::to_string(downloaded - state->sent) + "}}");
      state->sent = downloaded;
    };
  }

  void finished() const { state_->channel->send(R"({"event":"Finished"})"); }

 private:
  // Touched only by the download's own task.
  struct State {
    std::shared_ptr<Channel> channel;
    bool started = false;
    std::uint64_t sent = 0;
  };
  std::shared_ptr<State> state_;
};

void reject_text(Call& call, std::string_view text) { call.reject(json_string(text)); }

// What can be refused before a byte is fetched: a release that is not newer
// than this build, no key, a key or signature that cannot be read, a
// signature made by another key.
std::optional<std::string> refusal_before_download(const updater::UpdaterSettings& settings,
                                                   const updater::UpdateInfo& update) {
  if (auto newer = updater::require_newer(update, settings.current_version); !newer) return newer.error().message;
  auto key = updater::parse_public_key(settings.public_key);
  if (!key) return key.error().message;
  auto sig = updater::parse_signature(update.signature);
  if (!sig) return sig.error().message;
  if (sig->key_id != key->key_id) {
    // The key ids are compared before any byte is looked at, so no data is
    // needed to have the mismatch worded.
    auto mismatch = updater::verify_signature({}, *sig, *key);
    return mismatch ? std::string("the update was signed with another key") : mismatch.error().message;
  }
  return std::nullopt;
}

// GCC 12 mistakes the coroutine frame's own operator delete, once inlined
// here, for a mismatch with its operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<void> check_task(Call& call, std::shared_ptr<UpdateStore> store, updater::UpdaterSettings settings) {
  auto checking = updater::check_for_update(settings);
  AppResult<std::optional<updater::UpdateInfo>> found = co_await std::move(checking);
  if (!found) {
    reject_text(call, found.error().message);
    co_return;
  }
  if (!found->has_value()) {
    call.resolve("null");
    co_return;
  }
  updater::UpdateInfo info = std::move(**found);
  nlohmann::ordered_json answer;
  answer["currentVersion"] = settings.current_version;
  answer["version"] = info.version;
  answer["date"] = info.pub_date ? nlohmann::ordered_json(*info.pub_date) : nlohmann::ordered_json(nullptr);
  answer["body"] = info.notes;
  const std::uint64_t rid = store->add(std::move(info));
  nlohmann::ordered_json out;
  out["rid"] = rid;
  out.update(answer);
  call.resolve(out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Gives the claim back, then answers: null, or the failure's text.
void answer_after(Call& call, Claim& claim, const std::optional<std::string>& failure) {
  claim.done();
  if (failure) {
    reject_text(call, *failure);
  } else {
    call.resolve("null");
  }
}

asio::awaitable<void> download_task(Call& call, Claim claim, std::shared_ptr<Channel> channel,
                                    updater::UpdaterSettings settings, bool install) {
  const DownloadEvents events(std::move(channel));
  auto downloading = updater::download_update(claim.info(), events.callback(), settings.download_timeout);
  AppResult<std::string> downloaded = co_await std::move(downloading);
  if (!downloaded) {
    answer_after(call, claim, downloaded.error().message);
    co_return;
  }
  events.finished();
  auto verified = updater::verify_update(std::move(downloaded.value()), claim.info(), settings.public_key);
  if (!verified) {
    answer_after(call, claim, verified.error().message);
    co_return;
  }
  if (!install) {
    claim.keep(std::make_shared<const updater::VerifiedUpdate>(std::move(verified.value())));
    answer_after(call, claim, std::nullopt);
    co_return;
  }
  auto installed = updater::install_update(verified.value(), settings.install_target);
  if (!installed) {
    answer_after(call, claim, installed.error().message);
    co_return;
  }
  claim.installed();
  call.resolve("null");
}

asio::awaitable<void> install_task(Call& call, Claim claim, fs::path target) {
  auto installed = updater::install_update(*claim.verified(), target);
  if (!installed) {
    answer_after(call, claim, installed.error().message);
    co_return;
  }
  claim.installed();
  call.resolve("null");
}

#pragma GCC diagnostic pop

class UpdaterPlugin final : public ShellPlugin {
 public:
  explicit UpdaterPlugin(UpdaterPluginOptions options)
      : install_target_(options.install_target.empty() ? running_executable() : std::move(options.install_target)),
        current_version_(std::move(options.current_version)),
        store_(std::make_shared<UpdateStore>()) {}

  std::string_view name() const override { return "updater"; }

  void add_commands(ShellCommandTable& table, ShellHost& host) override {
    table["updater:check"] = [this, &host](std::unique_ptr<Call> call) { check(std::move(call), host); };
    table["updater:download"] = [this, &host](std::unique_ptr<Call> call) {
      download(std::move(call), host, false);
    };
    table["updater:install"] = [this, &host](std::unique_ptr<Call> call) { install(std::move(call), host); };
    table["updater:download_and_install"] = [this, &host](std::unique_ptr<Call> call) {
      download(std::move(call), host, true);
    };
  }

 private:
  Result<updater::UpdaterSettings, std::string> settings(const ShellHost& host) const {
    const UpdaterConfig& config = host.context().updater;
    if (config.endpoints.empty() || config.endpoints.front().empty()) {
      return unexpected(std::string("no update endpoint is configured"));
    }
    updater::UpdaterSettings s;
    s.endpoint = config.endpoints.front();
    s.public_key = config.pubkey;
    s.current_version = current_version_;
    s.install_target = install_target_;
    return s;
  }

  bool refuse_without_target(Call& call) const {
    if (!install_target_.empty()) return false;
    reject_text(call, "the running executable could not be found, so no update can be installed");
    return true;
  }

  static void spawn(ShellHost& host, std::unique_ptr<Call> call, asio::awaitable<void> work) {
    host.runtime().spawn(answer_through(std::move(call), std::move(work)));
  }

  void check(std::unique_ptr<Call> call, ShellHost& host) {
    std::uint64_t timeout_ms = kDefaultCheckTimeoutMs;
    if (const nlohmann::json* v = find_arg(*call, "timeout"); v != nullptr && !v->is_null()) {
      auto read = wire::read_json_value<std::uint64_t>(*v);
      if (!read) return reject_invalid_args(*call, ArgError{"timeout", std::move(read).error()});
      timeout_ms = std::min(read.value(), kMaxCheckTimeoutMs);
    }
    auto s = settings(host);
    if (!s) return reject_text(*call, s.error());
    s->check_timeout = std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ms));
    Call& ref = *call;
    spawn(host, std::move(call), check_task(ref, store_, std::move(s.value())));
  }

  void download(std::unique_ptr<Call> call, ShellHost& host, bool install) {
    auto rid = read_arg<std::uint64_t>(*call, "rid");
    if (!rid) return reject_invalid_args(*call, rid.error());
    auto channel = read_channel(*call, "onEvent");
    if (!channel) return reject_invalid_args(*call, channel.error());
    if (install && refuse_without_target(*call)) return;
    auto s = settings(host);
    if (!s) return reject_text(*call, s.error());
    auto claim = store_->claim(rid.value());
    if (!claim) return reject_text(*call, claim.error());
    if (auto refusal = refusal_before_download(s.value(), claim->info())) return reject_text(*call, *refusal);
    Call& ref = *call;
    spawn(host, std::move(call),
          download_task(ref, std::move(claim.value()), std::move(channel.value()), std::move(s.value()), install));
  }

  void install(std::unique_ptr<Call> call, ShellHost& host) {
    auto rid = read_arg<std::uint64_t>(*call, "rid");
    if (!rid) return reject_invalid_args(*call, rid.error());
    if (refuse_without_target(*call)) return;
    auto claim = store_->claim(rid.value());
    if (!claim) return reject_text(*call, claim.error());
    if (!claim->verified()) {
      return reject_text(*call, "update " + std::to_string(rid.value()) +
                                    " has not been downloaded and verified yet; download it first");
    }
    Call& ref = *call;
    spawn(host, std::move(call), install_task(ref, std::move(claim.value()), install_target_));
  }

  const fs::path install_target_;
  const std::string current_version_;
  const std::shared_ptr<UpdateStore> store_;
};

}  // namespace

std::unique_ptr<ShellPlugin> make_updater_plugin() { return make_updater_plugin(UpdaterPluginOptions{}); }

std::unique_ptr<ShellPlugin> make_updater_plugin(UpdaterPluginOptions options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace harbinet::shell

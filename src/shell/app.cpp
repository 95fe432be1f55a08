#include "src/shell/app.h"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "model/records.h"
#include "src/commands/dispatcher.h"
#include "src/runtime/descriptor_limit.h"
#include "src/runtime/runtime.h"
#include "src/shell/bridge.h"
#include "src/shell/config.h"
#include "src/shell/dialogs.h"
#include "src/shell/engine_env.h"
#include "src/shell/logging.h"
#include "src/shell/opener.h"
#include "src/shell/page_queue.h"
#include "src/shell/paths.h"
#include "src/shell/plugin.h"
#include "src/shell/process.h"
#include "src/shell/router.h"
#include "src/shell/shell_call.h"
#include "src/shell/single_instance.h"
#include "src/shell/updater.h"
#include "src/shell/window.h"
#include "src/state/app_dir.h"
#include "src/state/app_state.h"

namespace harbinet::shell {

namespace {

// 8 * 1024 * 1024 bytes, the 8 MiB named in the error message below.
constexpr std::size_t kContextStackBytes = 8388608;

struct Options {
  bool automation = false;
  // What a restart starts (see running_executable).
  std::filesystem::path executable;
};

void usage(std::FILE* to) {
  std::fputs(
      "usage: harbinet [--automation]\n"
      "  --automation   let WebKitWebDriver drive the window (it passes this itself)\n",
      to);
}

// ---- step 3: the context, on a thread with a large stack --------------------

struct ContextJob {
  // Borrowed from the caller, who waits for the thread and so keeps the table alive.
  const AssetTable* assets = nullptr;
  std::optional<Result<AppContext, std::string>> result;
};

// Thread entry point. An exception that left it would terminate the process without a message, so
// each one is turned into an error result for the joining thread.
void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->result.emplace(generate_context(*job->assets));
  } catch (const std::exception& e) {
    job->result.emplace(unexpected(std::string(e.what())));
  } catch (...) {
    job->result.emplace(unexpected(std::string("unknown failure")));
  }
  return nullptr;
}

// _Exit runs no destructors or exit handlers and flushes no streams, hence the explicit flush of
// all of them first.
[[noreturn]] void stop_process(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(kBuildFailureExitCode);
}

AppContext make_context_on_big_stack(const AssetTable& assets) {
  // The job lives on this stack frame while the other thread writes to it; the join below is what
  // makes that possible and also makes the result visible here.
  ContextJob job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStackBytes) != 0 ||
      pthread_create(&thread, &attr, build_context, &job) != 0) {
    stop_process("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_setname_np(thread, "context-create");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    const std::string why = job.result ? job.result->error() : std::string("no result");
    stop_process("the generated application context failed during creation: " + why);
  }
  return std::move(*job.result).value();
}

// ---- the application --------------------------------------------------------

class ShellApp final : public ShellHost {
 public:
  // Only the members that need no display are made here. The rest stay empty until build() fills
  // them, so state() is null before the set-up step, and runtime() must not be called before
  // build() has created the runtime.
  ShellApp(AppContext context, Options options, std::vector<std::unique_ptr<ShellPlugin>> plugins)
      : context_(std::move(context)),
        options_(options),
        plugins_(std::move(plugins)),
        queue_(PageQueue::create()),
        listeners_(std::make_shared<EventListeners>()),
        events_(queue_, listeners_) {}

  // Step 4 of run(): none to go on; an exit code to end with now (a second
  // launch); or why the application cannot be built.
  Result<std::optional<int>, std::string> build(int& argc, char**& argv) {
    for (auto& plugin : plugins_) {
      InitOutcome outcome = plugin->init(*this);
      if (outcome.kind == InitOutcome::Kind::Exit) return std::optional<int>(outcome.exit_code);
      if (outcome.kind == InitOutcome::Kind::Fail) {
        return unexpected("plugin " + std::string(plugin->name()) + ": " + outcome.error);
      }
    }
    // Before GTK and WebKit start anything: what the launcher left open and
    // what the plugins opened (the log file) stay out of the web processes.
    close_descriptors_on_exec();
    if (!gtk_init_check(&argc, &argv)) return unexpected(std::string("cannot open the display"));
    // Asked to stop from outside: leave the loop, so the exit handler runs.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      g_unix_signal_add(
          sig,
          +[](gpointer self) {
            static_cast<ShellApp*>(self)->request_exit(0);
            return gboolean(G_SOURCE_CONTINUE);
          },
          this);
    }

    runtime_ = std::make_unique<Runtime>();
    add_event_commands(commands_, *listeners_, events_);
    add_path_commands(commands_);
    for (auto& plugin : plugins_) plugin->add_commands(commands_, *this);

    set_up();
    dispatcher_.emplace(CommandContext{state_.get(), runtime_.get(), &events_});
    router_.emplace(*dispatcher_, commands_, context_.permissions, std::string(kMainWindowLabel));

    WindowOptions wo;
    wo.app_dir = app_dir_;
    wo.automation = options_.automation;
    wo.bridge_token = make_bridge_token();
    window_ = std::make_unique<MainWindow>(context_, std::move(wo), queue_, listeners_,
                                           [this](std::unique_ptr<Call> call) { router_->route(std::move(call)); });
    g_signal_connect(window_->gtk_window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<ShellApp*>(self)->window_closed();
                     }),
                     this);
    for (auto& plugin : plugins_) plugin->window_created(*this, window_->gtk_window());
    window_->open();
    return std::optional<int>();
  }

  // Step 5: the event loop, then the exit handler. Does not return.
  [[noreturn]] void run_loop(std::vector<char*> argv) {
    gtk_main();
    exit_handler();
    // Nothing of this image crosses into the next but what a plugin hands
    // over on purpose (the single-instance claim) in its exit step.
    if (restart_) close_descriptors_on_exec();
    for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) (*it)->exited(*this);
    // The runtime's threads are joined before AppState goes; whatever the
    // stopped runtime still held goes with the process.
    runtime_->stop();
    std::fflush(nullptr);
    if (restart_) {
      spdlog::default_logger()->flush();
      const std::string why = restart_process(options_.executable, argv.data(), restart_environment_);
      std::fprintf(stderr, "harbinet: restart failed: %s\n", why.c_str());
      exit_code_ = kRestartFailureExitCode;
    }
    spdlog::shutdown();
    std::fflush(nullptr);
    std::_Exit(exit_code_);
  }

  // ShellHost.
  const AppContext& context() const override { return context_; }
  PermissionSet& permissions() override { return context_.permissions; }
  GtkWindow* window(std::string_view label) override {
    if (label != kMainWindowLabel || !window_ || window_gone_) return nullptr;
    return window_->gtk_window();
  }
  AppState* state() override { return state_.get(); }
  Runtime& runtime() override { return *runtime_; }
  EventSink& events() override { return events_; }
  EventListeners& listeners() override { return *listeners_; }
  const std::optional<std::filesystem::path>& app_dir() const override { return app_dir_; }
  bool automation() const override { return options_.automation; }
  void request_exit(int code) override { end_loop(code, false); }
  void request_restart() override { end_loop(0, true); }
  bool restart_requested() const override { return restart_; }
  void pass_to_restart(std::string name, std::string value) override {
    restart_environment_.push_back(std::move(name) + "=" + std::move(value));
  }

 private:
  // The set-up step: runs once, before the window exists; never fails.
  void set_up() {
    (void)context_.permissions.add_capability(PermissionSet::direct_updater_capability());
    // The directory is found first because the state is created from it.
    app_dir_ = default_app_dir();
    state_ = create_app_state(app_dir_);
    log_startup(*spdlog::default_logger(), kVersion);
  }

  // The exit handler, on the event loop's end.
  void exit_handler() {
    // Runs while the runtime is still working and before the plugins hear of the exit. The state
    // is null if set-up was not reached.
    if (state_) state_->shutdown_all();
  }

  void window_closed() {
    window_gone_ = true;
    // gtk_main_quit() is valid only inside a running loop, hence the level check.
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  // Ends the loop after what is already queued for the page has had its
  // turn.
  void end_loop(int code, bool restart) {
    // A later request overwrites an earlier one until the loop ends: a restart followed by SIGTERM
    // becomes a plain exit with code 0.
    exit_code_ = code;
    restart_ = restart;
    // Low priority lets sources of higher priority that are ready run first. A request made before
    // gtk_main() stays queued and takes effect when the loop starts.
    g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer) {
          if (gtk_main_level() > 0) gtk_main_quit();
          return gboolean(G_SOURCE_REMOVE);
        },
        nullptr, nullptr);
  }

  AppContext context_;
  Options options_;
  std::vector<std::unique_ptr<ShellPlugin>> plugins_;
  std::shared_ptr<PageQueue> queue_;
  std::shared_ptr<EventListeners> listeners_;
  PageEvents events_;
  ShellCommandTable commands_;
  std::optional<std::filesystem::path> app_dir_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<Runtime> runtime_;
  std::optional<Dispatcher> dispatcher_;
  std::optional<Router> router_;
  std::unique_ptr<MainWindow> window_;
  bool window_gone_ = false;
  int exit_code_ = 0;
  bool restart_ = false;
  std::vector<std::string> restart_environment_;
};

}  // namespace

int run(int argc, char** argv, const AssetTable& assets) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") options.automation = true;
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", std::string(kProductName).c_str(), std::string(kVersion).c_str());
      return 0;
    }
  }
  // Network writes to a closed peer must fail with an error, not end us.
  std::signal(SIGPIPE, SIG_IGN);
  // Room for the servers' connections beside the rest (the desktop's soft
  // limit is often 1024 under a much higher hard one).
  raise_descriptor_limit();
  // GTK's and WebKit's settings from the environment, before any thread.
  set_engine_environment();

  // The command line as given, for a restart (GTK takes its own options out).
  std::vector<char*> original(argv, argv + argc + 1);
  options.executable = running_executable();

  // 1-2: the plugins in their order; the set-up step and the dispatcher are
  // installed by ShellApp::build.
  std::vector<std::unique_ptr<ShellPlugin>> plugins;
  plugins.push_back(make_updater_plugin());
  plugins.push_back(make_process_plugin());
  plugins.push_back(make_single_instance_plugin());
  plugins.push_back(make_logging_plugin());
  plugins.push_back(make_dialog_plugin());
  plugins.push_back(make_opener_plugin());

  // 3.
  AppContext context = make_context_on_big_stack(assets);

  // 4.
  static std::unique_ptr<ShellApp> app;
  app = std::make_unique<ShellApp>(std::move(context), options, std::move(plugins));
  auto built = app->build(argc, argv);
  if (!built) stop_process("error while building " + std::string(kProductName) + " application: " + built.error());
  if (*built) {
    std::fflush(nullptr);
    std::_Exit(**built);
  }

  // 5.
  app->run_loop(std::move(original));
}

}  // namespace harbinet::shell

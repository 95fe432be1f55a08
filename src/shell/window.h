#pragma once
// Window "main": a GtkWindow holding the web view that shows our pages from
// the harbinet:// scheme, the native end of the page bridge, and the
// policies (navigation, new windows, permission requests, downloads).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "src/commands/call.h"
#include "src/shell/answer_store.h"
#include "src/shell/config.h"
#include "src/shell/page_queue.h"
#include "src/shell/page_restarts.h"
#include "src/shell/shell_call.h"

namespace harbinet::shell {

struct WindowOptions {
  // Website data (local storage and the rest) lives in <app dir>/webview;
  // without an app dir it is kept in memory only.
  std::optional<std::filesystem::path> app_dir;
  // Started by WebKitWebDriver: the web view is controlled by automation
  // and handed to the automation session.
  bool automation = false;
  std::string bridge_token;
};

class MainWindow final : public PageSink {
 public:
  using CallHandler = std::function<void(std::unique_ptr<Call>)>;

  MainWindow(const AppContext& context, WindowOptions options, std::shared_ptr<PageQueue> queue,
             std::shared_ptr<EventListeners> listeners, CallHandler on_call);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

  // Opens the start page and shows the window.
  void open();

  // PageSink, on the main thread.
  void reply(std::uint64_t reply_id, PageAnswer answer) override;
  void deliver(std::string batch, std::function<void()> done) override;

 private:
  struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    std::uint64_t page = 0;  // the document that made the call (page_)
  };

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);

  void serve(WebKitURISchemeRequest* request);
  void serve_answer(WebKitURISchemeRequest* request, std::string_view path);
  // The page was replaced or its process ended: what it did not fetch is
  // dropped, and answers to its calls are no longer kept.
  void page_gone();
  // The web process ended under the page: the page is loaded again, or,
  // after too many reloads in a short time, a plain message is shown.
  void web_process_ended(WebKitWebProcessTerminationReason reason);
  void show_stopped_message(const std::string& why);
  // The message's button: the page is shown and loaded again.
  void load_again();
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);

  const AppContext& context_;
  WindowOptions options_;
  std::shared_ptr<PageQueue> queue_;
  std::shared_ptr<EventListeners> listeners_;
  CallHandler on_call_;

  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  std::map<std::uint64_t, PendingReply> replies_;
  std::uint64_t next_reply_ = 1;
  // Counts the documents shown; long answers wait in answers_ for the
  // current one to fetch them.
  std::uint64_t page_ = 1;
  AnswerStore answers_;
  PageRestarts restarts_;
  // Shown in place of the web view once the page has stopped too often;
  // the view is held meanwhile.
  GtkWidget* message_ = nullptr;
};

}  // namespace harbinet::shell

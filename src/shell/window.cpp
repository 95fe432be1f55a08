/*
 * Builds a GTK window around one WebKit view and connects that view to the native side. A script
 * message from the page gets a number, is checked and handed to the call handler; the answer comes
 * back through the queue into reply(), which resolves the message the page is waiting on. Events
 * travel separately, as batches that deliver() passes to a script in the page. Page files and long
 * answers are served from memory over the custom scheme. A page counter ties calls and stored
 * answers to the document that asked, and it moves on when a new document is committed or the web
 * process ends.
 */
#include "src/shell/window.h"

#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "model/records.h"
#include "src/commands/args.h"
#include "src/shell/assets.h"
#include "src/shell/bridge.h"
#include "src/shell/bridge_script.h"
#include "src/shell/engine_env.h"
#include "src/shell/navigation.h"
#include "src/shell/opener.h"
#include "src/shell/script_dialogs.h"

namespace harbinet::shell {

namespace {

constexpr gint64 kBatchIntervalUs = 8000;

// Runs in the page with `batch` bound as an argument: the data never
// becomes script source.
constexpr const char* kReceiveBody =
    "const ipc = window.__HARBINET_IPC__; if (ipc) ipc.receive(batch);";

// GDK wants channels from 0 to 1. Dividing by 255.0 rather than 255 keeps the division in floating
// point: 128 becomes about 0.502, where an integer division would give 0.
GdkRGBA to_gdk(const Rgba& c) {
  return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

// Alpha is left out, so the window's own background is opaque even where the view's colour is not.
// Red 255, green 128, blue 0 gives "#ff8000".
std::string css_colour(const Rgba& c) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "#%02x%02x%02x", c.red, c.green, c.blue);
  return buf;
}

// Reads up to three numbers separated by dots and stops at the first other character or at a third
// dot. "1.10" gives 1, 10, 0; "2.3.4-beta" gives 2, 3, 4; an empty string gives three zeros.
void version_parts(std::string_view v, guint64 out[3]) {
  out[0] = out[1] = out[2] = 0;
  int part = 0;
  for (char c : v) {
    if (c == '.') {
      if (++part == 3) break;
    } else if (c >= '0' && c <= '9') {
      out[part] = out[part] * 10 + static_cast<guint64>(c - '0');
    } else {
      break;
    }
  }
}

}  // namespace

// The parts are built in the order they depend on each other: data manager, web context, content
// manager and settings, then the view that takes them, then the window that holds the view.
// Callbacks receive a plain pointer to this object, so it has to stay at one address while WebKit
// and GTK can still call it. The context is kept as a reference and must outlive the window.
MainWindow::MainWindow(const AppContext& context, WindowOptions options, std::shared_ptr<PageQueue> queue,
                       std::shared_ptr<EventListeners> listeners, CallHandler on_call)
    : context_(context),
      options_(std::move(options)),
      queue_(std::move(queue)),
      listeners_(std::move(listeners)),
      on_call_(std::move(on_call)) {
  WebKitWebsiteDataManager* data = nullptr;
  if (options_.app_dir) {
    const std::string base = (*options_.app_dir / "webview").string();
    const std::string cache = (*options_.app_dir / "webview-cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  // The web context holds its own reference to the data manager, so the local one can go at once.
  g_object_unref(data);
  // Our pages come from memory: no cache of loaded resources to keep.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Pages under a custom scheme are otherwise not treated as secure content. The CORS registration
  // that follows lets cross-origin rules apply to requests for this scheme, where they would
  // otherwise be turned down outright.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download_started), nullptr);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  const std::string script = bridge_script(options_.bridge_token);
  const std::string own_pages = std::string(kOrigin) + "/*";
  const gchar* allow[] = {own_pages.c_str(), nullptr};
  // The script is made with the bridge token in hand, so its reach is kept narrow: the top frame,
  // and addresses matching our origin. Running at document start puts the bridge in place before
  // the page's own scripts run. The allow list must end with a null pointer.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  const std::string handler(kMessageHandlerName);
  // The signal is connected before the handler is registered, so no message can arrive while
  // nobody listens. The part after "::" has to equal the registered name, or the callback would
  // not run.
  g_signal_connect(content_, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(), nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // One page of our own, drawn without GL: WebKit's GL compositing (on
  // software GL where there is no GPU) cost the web process about 200 MiB
  // and made frames stutter under load, for nothing this page draws; the
  // software GL driver has also been seen to crash the web process under
  // load. The same under automation, so that the window suites see what a
  // user gets. HARBINET_GL=1 turns it on.
  if (!page_uses_gl()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Nothing is navigated back to: no page cache. And nothing the page does
  // not use: media, audio, WebGL, WebRTC.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  // For developers: the inspector (HARBINET_DEVTOOLS) and the page's console
  // on standard output (HARBINET_CONSOLE).
  webkit_settings_set_enable_developer_extras(settings, std::getenv("HARBINET_DEVTOOLS") != nullptr);
  // For this variable and HARBINET_DEVTOOLS just being set counts, whatever the value:
  // HARBINET_CONSOLE=0 also turns the output on.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("HARBINET_CONSOLE") != nullptr);

  // The web context, the content manager and the automation flag can be set only while the view is
  // being constructed, which is why it is made with g_object_new and not given these later.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  // The view paints this colour until the page draws its own background. The window gets the same
  // colour through CSS further down, so start-up shows no flash of another colour.
  const GdkRGBA background = to_gdk(context_.window.background);
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  handle_script_dialogs(view_);
  if (options_.automation) {
    // The automation session ends by closing its browsing context: that
    // closes the window, and with it the application.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       gtk_widget_destroy(GTK_WIDGET(static_cast<MainWindow*>(self)->window_));
                     }),
                     this);
  }

  const WindowConfig& w = context_.window;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), "harbinet-main");
  gtk_window_set_title(window_, w.title.c_str());
  gtk_window_set_default_size(window_, w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (w.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  GtkCssProvider* css = gtk_css_provider_new();
  // The selector matches the widget name given to the window above; changing one without the other
  // loses the background.
  const std::string rule = "#harbinet-main { background-color: " + css_colour(w.background) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // Adding the view hands its floating reference to the window. From here view_ is a borrowed
  // pointer that is valid as long as the window keeps the view, hence the clearing of it on
  // destroy.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Once the window is gone, nothing more is handed to its page.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* w = static_cast<MainWindow*>(self);
                     // The sink goes first, so that the queue does not call into a window being
                     // taken down. Afterwards view_ is null, which deliver(), serve_answer(),
                     // web_process_ended() and load_again() test for.
                     w->queue_->set_sink(nullptr);
                     if (w->message_ != nullptr && w->view_ != nullptr) {
                       // Held out of the window while the message showed.
                       gtk_widget_destroy(GTK_WIDGET(w->view_));
                       // Drops the reference that show_stopped_message() took. In the ordinary
                       // case the view is still a child of the window and goes with it, so no such
                       // reference exists.
                       g_object_unref(w->view_);
                     }
                     w->message_ = nullptr;
                     w->view_ = nullptr;
                   }),
                   this);
  // The page takes what arrives once per display frame: handing it batches
  // more often only costs a script run each.
  queue_->set_batch_interval(kBatchIntervalUs);
  // Set last, because deliver() needs the finished view.
  queue_->set_sink(this);
}

// The queue is detached before anything is released. Calls still open are not answered here; the
// references held for them are given back, and an answer that comes later no longer reaches this
// object.
MainWindow::~MainWindow() {
  queue_->set_sink(nullptr);
  for (auto& [id, pending] : replies_) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  replies_.clear();
  if (content_ != nullptr) g_object_unref(content_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

void MainWindow::open() {
  webkit_web_view_load_uri(view_, start_url().c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// ---- page bridge -------------------------------------------------------------

gboolean MainWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer self) {
  static_cast<MainWindow*>(self)->handle_message(value, reply);
  // TRUE tells WebKit that the reply will be given, possibly later; handle_message() has taken a
  // reference to keep it usable until then.
  return TRUE;
}

// The message is entered in replies_ before any check, so refusals take the same way back as
// results: through the queue to reply(), under the same number. The first message gets 1, the next
// 2, and numbers are not reused when the page changes.
void MainWindow::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  const std::uint64_t id = next_reply_++;
  // WebKit lends the reply and the value's context just for the duration of the signal. Both are
  // referenced here because the answer may come much later, and reply() or the destructor releases
  // them.
  replies_[id] = PendingReply{webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), page_};

  const char* page = webkit_web_view_get_uri(view_);
  if (page == nullptr || !is_own_page(page)) {
    queue_->push_reply(id, false, json_string(bridge_refused_text()));
    return;
  }
  std::string text;
  // A string is taken as it is, since serialising it would add quotes and escapes around the text
  // to be parsed. Other values are turned into JSON, with "null" standing in when no JSON can be
  // made, as for undefined.
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s != nullptr ? s : "";
    g_free(s);
  } else {
    char* s = jsc_value_to_json(value, 0);
    text = s != nullptr ? s : "null";
    g_free(s);
  }
  auto request = parse_page_message(text, options_.bridge_token);
  if (!request) {
    queue_->push_reply(id, false, json_string(request.error()));
    return;
  }
  // The call carries the queue and the number, so it can be answered after this method has
  // returned, without holding a pointer to the window.
  on_call_(std::make_unique<ShellCall>(queue_, id, std::move(request->command), std::move(request->args)));
}

// The entry leaves the map before it is used, and its references pass to the local copy. A second
// answer for the same number, or one for an unknown number, finds nothing and is dropped.
void MainWindow::reply(std::uint64_t reply_id, PageAnswer answer) {
  const auto it = replies_.find(reply_id);
  if (it == replies_.end()) return;
  PendingReply pending = it->second;
  replies_.erase(it);
  std::string text;
  // Example: a call arrives while page_ is 3, then a new document makes it 4. The answer no longer
  // matches, so an error is returned and nothing goes into answers_, which by now belongs to the
  // new document.
  if (pending.page != page_) {
    // The document that asked is gone; nothing is kept for it.
    text = envelope_error(json_string("the page that made the call was replaced"));
  } else {
    // The store is passed along so that a long answer can be left there for the page to fetch;
    // serve_answer() takes it out again.
    text = page_reply(std::move(answer), answers_);
  }
  JSCValue* v = jsc_value_new_string(pending.context, text.c_str());
  webkit_script_message_reply_return_value(pending.reply, v);
  g_object_unref(v);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

// `done` is called with or without a view: at once when the view is gone, otherwise when the
// script has finished. Leaving it out on one path would keep the sender waiting for a batch that
// has already ended.
void MainWindow::deliver(std::string batch, std::function<void()> done) {
  if (view_ == nullptr) {
    done();
    return;
  }
  GVariant* args = batch_arguments(std::move(batch));
  // A C callback carries a single pointer, so the function moves to the heap. The callback puts it
  // in a unique_ptr first, which frees it on return.
  auto* keep = new std::function<void()>(std::move(done));
  const std::string source = std::string(kOrigin) + "/__bridge";
  webkit_web_view_call_async_javascript_function(
      view_, kReceiveBody, -1, args, nullptr, source.c_str(), nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (v != nullptr) g_object_unref(v);
        // A failed script run, for example because the page went away, is not reported; the batch
        // counts as finished either way.
        g_clear_error(&error);
        (*done)();
      },
      keep);
  g_variant_unref(args);
}

// ---- assets ------------------------------------------------------------------

void MainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<MainWindow*>(self)->serve(request);
}

void MainWindow::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Stored answers are split off before the asset lookup, and only under our own host. They have
  // their own checks on who is asking.
  if (uri != nullptr && is_own_page(uri) && path != nullptr && std::string_view(path).starts_with(kAnswerPath)) {
    serve_answer(request, path);
    return;
  }
  AssetResponse answer;
  if (uri == nullptr || !is_own_page(uri)) {
    // Another host under our scheme: nothing is served there.
    answer = serve_asset(AssetTable{}, "GET", "/", context_.csp);
  } else {
    answer = serve_asset(*context_.assets, method != nullptr ? method : "GET", path != nullptr ? path : "/",
                         context_.csp);
  }

  const gsize size = answer.body.size();
  // The body is copied into the bytes object, so the stream does not depend on `answer`, which
  // ends with this method while WebKit may still be reading.
  GBytes* bytes = g_bytes_new(answer.body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), answer.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers of its own a response shows only those to the page, so the
  // type goes there too.
  soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

namespace {

// The caller keeps its reference to the stream and releases it afterwards. The headers, in
// contrast, are handed over to the response and must not be freed here. "no-store" keeps call
// answers out of caches, and "nosniff" holds the page to the declared type.
void finish_with_stream(WebKitURISchemeRequest* request, guint status, const char* reason, GInputStream* stream,
                        gint64 size, const char* content_type) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_with_text(WebKitURISchemeRequest* request, guint status, const char* reason, std::string_view text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish_with_stream(request, status, reason, stream, static_cast<gint64>(text.size()), "text/plain; charset=utf-8");
  g_object_unref(stream);
}

// Appends `text` to `stream` without copying it.
void add_text(GMemoryInputStream* stream, std::string text) {
  if (text.empty()) return;
  // The pointer and length are taken after the move, from the string's final place: a short string
  // stores its characters inside the object itself, so an address taken earlier would be wrong.
  // The free function deletes the string when the last reference to the bytes goes.
  auto* held = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             +[](gpointer p) { delete static_cast<std::string*>(p); }, held);
  g_memory_input_stream_add_bytes(stream, bytes);
  g_bytes_unref(bytes);
}

}  // namespace

void MainWindow::serve_answer(WebKitURISchemeRequest* request, std::string_view path) {
  AnswerRequest asked;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  asked.method = method != nullptr ? method : "GET";
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = in != nullptr ? soup_message_headers_get_one(in, "Origin") : nullptr;
  if (origin != nullptr) asked.origin = origin;
  asked.from_own_view = view_ != nullptr && webkit_uri_scheme_request_get_web_view(request) == view_;
  const char* page = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  asked.page_uri = page != nullptr ? page : "";
  // The request is judged on its method, origin, view and current page before the number is read
  // from the path. A refused request therefore leaves the answer in the store for the page it
  // belongs to.
  if (judge_answer_request(asked) != AnswerVerdict::Serve) {
    spdlog::warn("refused a request for a call's answer{}",
                 origin != nullptr && std::string_view(origin) != kOrigin ? " from another origin" : "");
    finish_with_text(request, 403, "Forbidden", "forbidden");
    return;
  }
  const auto id = answer_id_from_path(path);
  // A path without a usable number and a number with no stored answer end alike, in the 404 below.
  std::optional<PageAnswer> answer = id ? answers_.take(*id) : std::nullopt;
  if (!answer) {
    finish_with_text(request, 404, "Not Found", "no such answer");
    return;
  }
  // The JSON and then each text left out of it, as they are, without a
  // copy; each is freed once the web view has read it.
  GInputStream* stream = g_memory_input_stream_new();
  // The size must be read before the strings are moved out, and it has to match what the stream
  // delivers, since it is announced as the length of the response.
  const gint64 size = static_cast<gint64>(answer->bytes());
  add_text(G_MEMORY_INPUT_STREAM(stream), std::move(answer->json));
  for (std::string& t : answer->texts) add_text(G_MEMORY_INPUT_STREAM(stream), std::move(t));
  answer.reset();
  finish_with_stream(request, 200, "OK", stream, size, "application/json; charset=utf-8");
  g_object_unref(stream);
}

// ---- policies ----------------------------------------------------------------

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  // FALSE leaves other decisions, such as those about responses, to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // Both conditions are needed: a link activated by a script with no user action behind it has the
  // link type but no gesture, and does not count as a click.
  const bool click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                     webkit_navigation_action_is_user_gesture(action);
  switch (decide_navigation(uri != nullptr ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                            click)) {
    case NavigationVerdict::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::OpenExternally:
      webkit_policy_decision_ignore(decision);
      (void)open_external_url(uri);
      break;
    case NavigationVerdict::Deny:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

// Requests such as those for location or notifications are denied without asking; TRUE stops
// WebKit from applying its own handling afterwards.
gboolean MainWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Returning no widget means that a page's request for a new window creates none.
GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Earlier load events still belong to the old document, which may stay if the load fails. Commit
  // is the point where it is replaced, so clearing sooner would cut off a page that is still
  // alive.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: the old page's channels and subscriptions are gone.
  auto* w = static_cast<MainWindow*>(self);
  w->queue_->begin_generation();
  w->listeners_->clear();
  w->page_gone();
}

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  static_cast<MainWindow*>(self)->web_process_ended(reason);
}

// The clean-up happens here and again when the reloaded page is committed, so one crash moves
// page_ twice, say from 4 to 5 and then to 6. That does no harm, as the counter is only compared
// for equality.
void MainWindow::web_process_ended(WebKitWebProcessTerminationReason reason) {
  // The page, its channels and its subscriptions are gone with the process.
  queue_->begin_generation();
  listeners_->clear();
  page_gone();
  const std::string why = web_process_end_text(reason);
  if (view_ == nullptr) {
    spdlog::warn("the page's web process {} while the window closed", why);
    return;
  }
  const auto now = PageRestarts::Clock::now();
  // A granted reload ends the method here. A refusal falls through to the message, which breaks
  // the loop of a page that crashes on every load.
  if (restarts_.take(now)) {
    spdlog::warn("the page's web process {}; loading the page again ({} of {} reloads within a minute)", why,
                 restarts_.recent(now), PageRestarts::kLimit);
    webkit_web_view_load_uri(view_, start_url().c_str());
    return;
  }
  spdlog::error("the page's web process {} again after {} reloads within a minute; the page is not loaded again "
                "until asked",
                why, PageRestarts::kLimit);
  show_stopped_message(why);
}

void MainWindow::show_stopped_message(const std::string& why) {
  if (message_ != nullptr || window_ == nullptr) return;
  // The count is one above the limit because the end that was not followed by a reload is
  // included: with a limit of 3, the message appears at the fourth.
  const std::string text = "The page stopped working: its web process " + why + " " +
                           std::to_string(PageRestarts::kLimit + 1) + " times within a minute.";
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  GtkWidget* button = gtk_button_new_with_label("Load the page again");
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<MainWindow*>(self)->load_again();
                   }),
                   this);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  // The view stays alive, out of the window, until the user asks again.
  g_object_ref(view_);
  // The window holds a single child, so the view has to leave before the box can go in. Removing
  // it drops the window's reference, and without the extra one taken just above the view would be
  // destroyed.
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), box);
  gtk_widget_show_all(box);
  message_ = box;
}

// Undoes show_stopped_message(). Without a message showing there is no extra reference to give
// back, so the method does nothing then, nor after the window is gone.
void MainWindow::load_again() {
  if (message_ == nullptr || view_ == nullptr) return;
  gtk_container_remove(GTK_CONTAINER(window_), message_);
  message_ = nullptr;
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Released only after the window has taken the view back. The other way round, this could be the
  // last reference.
  g_object_unref(view_);
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  // The earlier reloads are forgotten, and then this load is itself entered, so that a page that
  // keeps crashing still reaches the limit.
  restarts_.reset();
  (void)restarts_.take(PageRestarts::Clock::now());
  spdlog::info("loading the page again, as asked");
  webkit_web_view_load_uri(view_, start_url().c_str());
}

// Moving the counter is enough to retire open calls: their entries stay in replies_, and each gets
// the "replaced" error when its answer arrives.
void MainWindow::page_gone() {
  ++page_;
  answers_.clear();
}

void MainWindow::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // No download is let through, whether a link, a script or a response started it.
  webkit_download_cancel(download);
}

// ---- automation --------------------------------------------------------------

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  const std::string name(kProductName);
  webkit_application_info_set_name(info, name.c_str());
  guint64 v[3];
  version_parts(kVersion, v);
  webkit_application_info_set_version(info, v[0], v[1], v[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session asks for a view through this signal and is given the existing one, so automation
  // drives the same window a user sees. WebKit accepts it because the view was constructed as
  // controlled by automation.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* MainWindow::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<MainWindow*>(self)->view_;
}

}  // namespace harbinet::shell

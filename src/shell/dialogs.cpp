/*
 * Serves the dialog commands in two stages, because a native dialog answers long after the command
 * handler has returned. A handler first checks the arguments, then either answers at once from the
 * test variable or builds a GTK dialog and shows it. The pending Call moves into a small heap
 * state that travels as the signal's user data. The response handler takes that state back,
 * resolves the Call and tears the dialog down. File dialogs share one path for open and save, and
 * file_dialog_result shapes both the real and the test answers.
 */
#include "src/shell/dialogs.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "src/commands/args.h"
#include "src/shell/permissions.h"

namespace harbinet::shell {

namespace {

std::string bad(std::string_view key, std::string_view command, std::string_view why) {
  return invalid_args_text(key, command, why);
}

// Three outcomes: an empty optional when the key is absent or null, the value when it reads as a
// bool, and an error text otherwise. Callers must therefore test the Result before they look at
// the optional inside it.
Result<std::optional<bool>, std::string> opt_bool(const nlohmann::json& args, std::string_view key,
                                                  std::string_view command) {
  const auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::optional<bool>();
  auto v = wire::read_json_value<bool>(*it);
  if (!v) return unexpected(bad(key, command, v.error()));
  return std::optional<bool>(*v);
}

Result<std::optional<std::string>, std::string> opt_text(const nlohmann::json& args, std::string_view key,
                                                         std::string_view command) {
  const auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  auto v = wire::read_json_value<std::string>(*it);
  if (!v) return unexpected(bad(key, command, v.error()));
  return std::optional<std::string>(std::move(v).value());
}

// Keeps unset apart from set but empty: unset means a real dialog, while an empty value is still
// an answer and makes the file dialogs report a cancel.
std::optional<std::string> test_answer() {
  const char* v = std::getenv(std::string(kDialogAnswerVariable).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Lives from the moment the dialog is shown until its response. It keeps `multiple` because the
// options are gone by then and the shape of the result depends on it.
struct FileDialogState {
  std::unique_ptr<Call> call;
  bool multiple = false;
};

// Takes ownership of the state first, so it is freed on return. This must run just once per
// dialog, since a second response would use a deleted state.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FileDialogState> state(static_cast<FileDialogState*>(data));
  std::vector<std::string> chosen;
  // Any other response, such as Cancel or closing the window, leaves `chosen` empty, which becomes
  // null in the answer.
  if (response == GTK_RESPONSE_ACCEPT) {
    // GTK hands over both the list and each name in it, so the strings are freed one by one after
    // copying and the list nodes at the end.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f != nullptr; f = f->next) {
      chosen.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  state->call->resolve(file_dialog_result(chosen, state->multiple));
  gtk_native_dialog_destroy(dialog);
  // A native dialog is not a widget, and no parent owns it; this drops the reference that
  // gtk_file_chooser_native_new returned.
  g_object_unref(dialog);
}

// Must run on the GTK thread. It returns as soon as the dialog is on screen, and the answer then
// comes from on_file_response.
void show_file_dialog(std::unique_ptr<Call> call, ShellHost& host, bool save) {
  const std::string command(call->command());
  auto options = read_file_dialog_options(call->args(), command);
  if (!options) return (void)call->reject(json_string(options.error()));
  // A save names exactly one file, so these options are overridden even if the page sent them, and
  // the result is a single path and not a list.
  if (save) {
    options->directory = false;
    options->multiple = false;
  }
  // Comes after the options are read, so bad arguments are rejected in tests too. With the value
  // /tmp/a.yaml the answer is that path, or a list of one when `multiple` is set.
  if (auto answer = test_answer()) {
    std::vector<std::string> chosen;
    if (!answer->empty()) chosen.push_back(*answer);
    call->resolve(file_dialog_result(chosen, options->multiple));
    return;
  }

  const GtkFileChooserAction action = save                 ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = options->title.value_or(save ? "Save" : options->directory ? "Choose a folder" : "Open");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), host.window(kMainWindowLabel), action,
                                                             save ? "_Save" : options->directory ? "_Select" : "_Open",
                                                             "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options->multiple ? TRUE : FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options->default_path && !options->default_path->empty()) {
    namespace fs = std::filesystem;
    const fs::path p(*options->default_path);
    std::error_code ec;
    // The error_code overload does not throw: a path that is missing or unreadable counts as no
    // directory and goes on to the branches below.
    if (fs::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else if (save) {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (p.has_parent_path()) {
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    }
  }
  for (const FileFilter& f : options->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions come without a dot: "yaml" becomes the pattern *.yaml.
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // From here `call` is empty and the raw pointer is the only owner until on_file_response wraps
  // it again.
  auto* state = new FileDialogState{std::move(call), options->multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

struct MessageState {
  std::unique_ptr<Call> call;
};

// Only OK and Yes count as true; No, Cancel and closing the window by other means all resolve to
// false, not to a rejection.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageState> state(static_cast<MessageState*>(data));
  const bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  state->call->resolve(yes ? "true" : "false");
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message(std::unique_ptr<Call> call, ShellHost& host) {
  const std::string command(call->command());
  auto message = read_arg<std::string>(*call, "message");
  if (!message) return reject_invalid_args(*call, message.error());
  auto title = opt_text(call->args(), "title", command);
  if (!title) return (void)call->reject(json_string(title.error()));
  auto kind = opt_text(call->args(), "kind", command);
  if (!kind) return (void)call->reject(json_string(kind.error()));
  auto buttons = opt_text(call->args(), "buttons", command);
  if (!buttons) return (void)call->reject(json_string(buttons.error()));
  // Whatever the variable holds, even an empty text, the answer is true.
  if (test_answer()) return (void)call->resolve("true");

  // An absent or unknown `kind` stays an information box, and an absent or unknown `buttons`
  // leaves a single OK; neither is an error.
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (*kind == std::optional<std::string>("warning")) type = GTK_MESSAGE_WARNING;
  if (*kind == std::optional<std::string>("error")) type = GTK_MESSAGE_ERROR;
  GtkButtonsType set = GTK_BUTTONS_OK;
  if (*buttons == std::optional<std::string>("okCancel")) set = GTK_BUTTONS_OK_CANCEL;
  if (*buttons == std::optional<std::string>("yesNo")) set = GTK_BUTTONS_YES_NO;

  // The message goes in as an argument to "%s", because GTK treats this parameter as a printf
  // format and a percent sign in the text would otherwise be read as a directive.
  GtkWidget* dialog = gtk_message_dialog_new(host.window(kMainWindowLabel), GTK_DIALOG_MODAL, type, set, "%s",
                                             message->c_str());
  if (*title) gtk_window_set_title(GTK_WINDOW(dialog), (*title)->c_str());
  auto* state = new MessageState{std::move(call)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
  gtk_widget_show_all(dialog);
}

// The handlers capture `host` by reference, so the host must outlive the command table they are
// stored in.
class DialogPlugin final : public ShellPlugin {
 public:
  std::string_view name() const override { return "dialog"; }
  void add_commands(ShellCommandTable& table, ShellHost& host) override {
    table["dialog:open"] = [&host](std::unique_ptr<Call> call) { show_file_dialog(std::move(call), host, false); };
    table["dialog:save"] = [&host](std::unique_ptr<Call> call) { show_file_dialog(std::move(call), host, true); };
    table["dialog:message"] = [&host](std::unique_ptr<Call> call) { show_message(std::move(call), host); };
  }
};

}  // namespace

// Reads the keys in a fixed order and stops at the first bad one, so a caller sees one error at a
// time. Absent or null keys keep their defaults: false, no text, no filters. Unknown keys are
// ignored.
Result<FileDialogOptions, std::string> read_file_dialog_options(const nlohmann::json& args,
                                                                std::string_view command) {
  FileDialogOptions out;
  auto directory = opt_bool(args, "directory", command);
  if (!directory) return unexpected(std::move(directory).error());
  out.directory = directory->value_or(false);
  auto multiple = opt_bool(args, "multiple", command);
  if (!multiple) return unexpected(std::move(multiple).error());
  out.multiple = multiple->value_or(false);
  auto default_path = opt_text(args, "defaultPath", command);
  if (!default_path) return unexpected(std::move(default_path).error());
  out.default_path = std::move(default_path).value();
  auto title = opt_text(args, "title", command);
  if (!title) return unexpected(std::move(title).error());
  out.title = std::move(title).value();

  const auto filters = args.find("filters");
  if (filters != args.end() && !filters->is_null()) {
    if (!filters->is_array()) return unexpected(bad("filters", command, "expected a list of filters"));
    for (const nlohmann::json& f : *filters) {
      if (!f.is_object()) return unexpected(bad("filters", command, "expected a filter object"));
      FileFilter filter;
      auto name = opt_text(f, "name", command);
      // A name that is missing, null or not a text ends in the same message; the first test covers
      // the wrong type, the second the other two.
      if (!name || !*name) return unexpected(bad("filters", command, "a filter needs a text `name`"));
      filter.name = **name;
      const auto exts = f.find("extensions");
      if (exts == f.end()) return unexpected(bad("filters", command, "a filter needs `extensions`"));
      auto list = wire::read_json_value<std::vector<std::string>>(*exts);
      if (!list) return unexpected(bad("filters", command, list.error()));
      filter.extensions = std::move(list).value();
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

// An empty choice is null even with `multiple`, not an empty list. One path /a gives "/a", or
// ["/a"] with `multiple`; without it, paths after the first are dropped.
std::string file_dialog_result(const std::vector<std::string>& chosen, bool multiple) {
  if (chosen.empty()) return "null";
  if (!multiple) return json_string(chosen.front());
  std::string out = "[";
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (i != 0) out += ',';
    out += json_string(chosen[i]);
  }
  out += ']';
  return out;
}

std::unique_ptr<ShellPlugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace harbinet::shell

#include "src/shell/script_dialogs.h"

#include <cstdlib>
#include <string>

#include "src/shell/config.h"

namespace harbinet::shell {

namespace {

// One confirm box waiting for the user. The page stays blocked in its
// confirm() call until the WebKit dialog is closed, so it is closed exactly
// once: by the user's answer, or as "Cancel" when the box goes away without
// one (the window closing under it).
struct PendingConfirm {
  WebKitScriptDialog* dialog = nullptr;
  bool answered = false;
};

void finish(PendingConfirm& pending, bool confirmed) {
  if (pending.answered) return;
  pending.answered = true;
  webkit_script_dialog_confirm_set_confirmed(pending.dialog, confirmed ? TRUE : FALSE);
  webkit_script_dialog_close(pending.dialog);
}

void on_confirm_response(GtkDialog* box, gint response, gpointer data) {
  finish(*static_cast<PendingConfirm*>(data), response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(box));
}

void on_confirm_destroyed(GtkWidget*, gpointer data) {
  auto* pending = static_cast<PendingConfirm*>(data);
  finish(*pending, false);
  webkit_script_dialog_unref(pending->dialog);
  delete pending;
}

GtkWindow* toplevel_of(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  switch (confirm_answer_from_environment()) {
    case ConfirmAnswer::Yes:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      return TRUE;
    case ConfirmAnswer::No:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      return TRUE;
    case ConfirmAnswer::Ask:
      break;
  }
  // Under WebDriver the automation session answers the page's prompts
  // (accept, dismiss, its unhandled-prompt behaviour); it can only close
  // WebKit's own dialog, not a box of ours.
  if (webkit_web_view_is_controlled_by_automation(view)) return FALSE;

  const char* message = webkit_script_dialog_get_message(dialog);
  GtkWidget* box = gtk_message_dialog_new(toplevel_of(view),
                                          static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, "%s",
                                          message != nullptr ? message : "");
  const std::string title = window_title();
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  auto* pending = new PendingConfirm{webkit_script_dialog_ref(dialog), false};
  g_signal_connect(box, "response", G_CALLBACK(on_confirm_response), pending);
  g_signal_connect(box, "destroy", G_CALLBACK(on_confirm_destroyed), pending);
  gtk_widget_show_all(box);
  return TRUE;
}

}  // namespace

ConfirmAnswer confirm_answer_from(const char* value) {
  if (value == nullptr) return ConfirmAnswer::Ask;
  const std::string_view v(value);
  if (v == "yes") return ConfirmAnswer::Yes;
  if (v == "no") return ConfirmAnswer::No;
  return ConfirmAnswer::Ask;
}

ConfirmAnswer confirm_answer_from_environment() {
  return confirm_answer_from(std::getenv(std::string(kConfirmAnswerVariable).c_str()));
}

void handle_script_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace harbinet::shell

#pragma once
// The page's own dialogs. A `confirm(text)` of the page shows a modal GTK
// question box (OK / Cancel) over the window and answers the page with the
// user's choice; alerts and prompts keep WebKit's own in-view dialogs.
//
// For tests, which cannot work a native dialog: when HARBINET_CONFIRM_ANSWER
// is "yes" or "no", no box is shown and every confirm is answered at once
// with that choice. Any other value is ignored (the box is shown). Without
// the variable, a window driven by WebDriver keeps WebKit's own confirm
// dialog, which the automation session can accept or dismiss.
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace harbinet::shell {

inline constexpr std::string_view kConfirmAnswerVariable = "HARBINET_CONFIRM_ANSWER";

enum class ConfirmAnswer { Ask, Yes, No };

// The answer that the test seam gives for the variable's value (null when
// the variable is unset).
ConfirmAnswer confirm_answer_from(const char* value);

// The seam's answer as the environment holds it now.
ConfirmAnswer confirm_answer_from_environment();

// Handles the "script-dialog" signal of `view` as described above. The box
// is transient for the view's top-level window.
void handle_script_dialogs(WebKitWebView* view);

}  // namespace harbinet::shell

#pragma once
// What the shell tells GTK and WebKit through the environment before either
// starts: the page is drawn without GL unless HARBINET_GL asks for it, and
// the page's script heap is always collected whole. Programs the shell opens
// for the user get the environment the user started us with.
#include <gio/gio.h>

namespace harbinet::shell {

// True when HARBINET_GL asks for GL drawing (any value but "0").
bool page_uses_gl();

// Sets the variables (a value the user set wins). Call first thing, before
// any thread starts: the environment is not safe to change beside them.
void set_engine_environment();

// Takes the variables set_engine_environment added out of what `context`
// gives the programs it launches.
void keep_engine_environment_out(GAppLaunchContext* context);

}  // namespace harbinet::shell

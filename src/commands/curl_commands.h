#pragma once
// The bodies of "parse_curl_command" (a pasted command line into one
// request) and "export_curl_command" (one request printed as a command
// line). Neither touches the shared state.
#include "src/commands/call.h"

namespace harbinet::commands {

void parse_curl_command(Call& call);
void export_curl_command(Call& call);

}  // namespace harbinet::commands

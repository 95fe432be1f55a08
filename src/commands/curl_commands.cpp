/*
 * Connects the curl parser and printer to the call interface: each body reads its arguments, runs
 * one conversion and answers before returning.
 */
#include "src/commands/curl_commands.h"

#include <string>
#include <vector>

#include "src/commands/answer.h"
#include "src/commands/args.h"
#include "src/workspace/curl.h"
#include "src/workspace/curl_print.h"

namespace harbinet::commands {

void parse_curl_command(Call& call) {
  auto command = read_arg<std::string>(call, "command");
  if (!command) return reject_invalid_args(call, command.error());
  // Parsing can fail, so its result may become a rejection.
  answer_result(call, parse_curl(*command));
}

void export_curl_command(Call& call) {
  auto request = read_arg<HttpRequestSpec>(call, "request");
  // Each failed read returns at once, so later arguments are not looked at.
  if (!request) return reject_invalid_args(call, request.error());
  auto variables = read_arg<std::vector<EnvVariable>>(call, "envVariables");
  if (!variables) return reject_invalid_args(call, variables.error());
  auto mask = read_arg<bool>(call, "maskSecrets");
  if (!mask) return reject_invalid_args(call, mask.error());
  resolve_with(call, to_curl(*request, *variables, *mask));
}

}  // namespace harbinet::commands

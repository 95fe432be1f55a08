/*
 * Lets the page end or restart the application through two commands, and finds the program's own
 * file. The commands hold a reference to the host, which does the actual stopping.
 */
#include "src/shell/process.h"

#include <climits>
#include <cstdint>
#include <system_error>

#include "src/commands/args.h"

namespace harbinet::shell {

namespace {

class ProcessPlugin final : public ShellPlugin {
 public:
  std::string_view name() const override { return "process"; }
  void add_commands(ShellCommandTable& table, ShellHost& host) override {
    table["process:exit"] = [&host](std::unique_ptr<Call> call) {
      int code = 0;
      // A missing or null code means 0. The type is tested before the value is read, and the range
      // before the cast to int, so 2147483648 is rejected rather than wrapped.
      if (const nlohmann::json* v = find_arg(*call, "code"); v != nullptr && !v->is_null()) {
        if (!v->is_number_integer() || v->get<std::int64_t>() < INT_MIN || v->get<std::int64_t>() > INT_MAX) {
          return reject_invalid_args(*call, ArgError{"code", "invalid type: expected i32"});
        }
        code = static_cast<int>(v->get<std::int64_t>());
      }
      // The answer goes first, since asking the host to stop ends the loop that the page depends
      // on.
      call->resolve("null");
      host.request_exit(code);
    };
    table["process:restart"] = [&host](std::unique_ptr<Call> call) {
      call->resolve("null");
      host.request_restart();
    };
  }
};

}  // namespace

std::unique_ptr<ShellPlugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

std::filesystem::path running_executable() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::canonical("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

}  // namespace harbinet::shell

// The supervisor program (host/linux/supervisor.hpp), built on its own and carried in the
// terminal's program, which replaces itself with it at the start: it links none of the window's
// libraries, so that the process that lasts the whole run keeps to a few pages of its own.
#include <cstdio>
#include <cstdlib>

#include "host/linux/start_guard.hpp"
#include "host/linux/supervisor.hpp"
#include "update/relaunch.hpp"

namespace {

constexpr const char* kRunError = "error while running Mervolant";

}  // namespace

int main() {
  // No core file; nothing of whoever started it but what its start hands it: the start's socket
  // (descriptor 3) and the program file.
  host::forbid_core_files();
  auto start = host::start_from_supervisor();
  if (!start || start->kind != host::ProcessStart::Kind::Supervisor) {
    host::close_inherited_descriptors();
    std::fprintf(stderr, "%s: this program is started by the terminal's own program\n", kRunError);
    return 101;
  }
  host::close_inherited_descriptors({3, start->program_fd});
  host::SupervisorSetup setup;
  setup.profile = start->profile;
  setup.already_open_text = start->text;
  setup.program_fd = start->program_fd;
  setup.program_path = start->program_path;
  // A new version that an install started and that has not yet shown its page.
  setup.on_probation = [profile = start->profile, program = start->program_path] {
    auto handover = update::read_handover(profile);
    return handover && handover->staged == program;
  };
  setup.start_failed = [](const std::string& why) { std::fprintf(stderr, "%s: %s\n", kRunError, why.c_str()); };
  int code = host::supervise(setup);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

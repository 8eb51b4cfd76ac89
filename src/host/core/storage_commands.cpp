/*
 * Registers two page commands on a command table, both capturing one StorageSetup. The first kills
 * the listed storage processes among the parent's children and succeeds only if at least one of
 * them actually had to be ended. The second succeeds only when the setup's storage_unavailable
 * callback is present and returns true, and otherwise fails with kStartOverText.
 */
#include "host/core/storage_commands.hpp"

#include <cstdio>

namespace host {
namespace {

CommandReply end_storage_process(const StorageSetup& setup) {
  // A parent of 0 in the setup stands for this process.
  int parent = setup.parent ? setup.parent : own_process_id();
  std::vector<int> pids = living_children(parent, setup.program);
  if (pids.empty()) return CommandReply::failure(kNoStorageProcessText);
  bool ended = false;
  for (int pid : pids) {
    EndOutcome out = setup.end(parent, pid, setup.bound);
    const char* how = out == EndOutcome::Ended        ? "ended"
                      : out == EndOutcome::Gone       ? "had already ended"
                      : out == EndOutcome::StillThere ? "was killed but has not ended"
                                                      : "could not be signalled";
    std::fprintf(stderr, "the web engine's storage process (pid %d) %s, as the page asked\n", static_cast<int>(pid), how);
    // Returns at the first process that stays or cannot be signalled, so any listed after it are
    // not tried.
    if (out == EndOutcome::StillThere || out == EndOutcome::Refused) return CommandReply::failure(kStorageProcessStaysText);
    ended = ended || out == EndOutcome::Ended;
  }
  // Every one listed had ended before it was signalled: none was ended, which is not a restart.
  if (!ended) return CommandReply::failure(kNoStorageProcessText);
  return CommandReply::success(nullptr);
}

}  // namespace

void add_storage_commands(CommandTable& table, StorageSetup setup) {
  // One shared setup lets both handlers use the same StorageSetup rather than a copy each.
  auto shared = std::make_shared<const StorageSetup>(std::move(setup));
  table.add(kEndStorageProcessCommand, {Runs::Task, [shared](const PageCall&, const CallContext&) {
                                          return end_storage_process(*shared);
                                        }});
  table.add(kStorageUnavailableCommand, {Runs::UiThread, [shared](const PageCall&, const CallContext&) {
                                           if (!shared->storage_unavailable || !shared->storage_unavailable())
                                             return CommandReply::failure(kStartOverText);
                                           return CommandReply::success(nullptr);
                                         }});
}

}  // namespace host

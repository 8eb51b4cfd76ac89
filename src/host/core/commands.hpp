#pragma once
// The command table: the page's own commands by exact name, each taking its arguments by key and
// running either inside the call on the UI thread or as a task that answers later. A UI-thread
// command may take its first steps in the call, in the order of the page's calls, and hand the rest
// to a task (CommandReply::in_task).
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/core/app_handle.hpp"
#include "host/core/page_call.hpp"

namespace host {

enum class Runs { UiThread, Task };

// A command's work: takes its arguments from the call (throwing InvalidArgs) and gives the
// answer. Any other exception becomes a rejection with its text.
using CommandBody = std::function<CommandReply(const PageCall&, const CallContext&)>;

struct CommandSpec {
  Runs runs;
  CommandBody body;
};

// Each native service adds its own commands at start-up; a name that is not here is declined.
class CommandTable {
 public:
  void add(std::string name, CommandSpec spec) { commands_[std::move(name)] = std::move(spec); }
  const CommandSpec* find(const std::string& name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
  }
  std::size_t size() const { return commands_.size(); }
  // Every name in the table, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, spec] : commands_) out.push_back(name);
    return out;
  }

 private:
  std::map<std::string, CommandSpec> commands_;
};

using TaskSpawner = std::function<void(std::function<void()>)>;

// Returns false, without answering, when the name is not in the table. Otherwise the call is
// answered exactly once: here for UI-thread commands, from the task for the others and for a
// UI-thread command that handed its rest to one.
bool handle_invoke(const CommandTable& table, PageCall& call, const CallContext& ctx,
                   const TaskSpawner& spawn);

}  // namespace host

#include "lib/dispatch.hpp"

#include "host/invoke_args.hpp"

namespace lib {
namespace {

host::CommandReply run_body(const CommandSpec& spec, const host::PageCall& call, const host::CallContext& ctx) {
  try {
    return spec.body(call, ctx);
  } catch (const host::InvalidArgs& e) {
    return host::CommandReply::failure(e.what());
  } catch (const std::exception& e) {
    return host::CommandReply::failure(e.what());
  } catch (...) {
    return host::CommandReply::failure("unknown error");
  }
}

}  // namespace

CommandTable build_command_table() {
  CommandTable table;
  // Scale, printing and update commands register here as their services are built.
  return table;
}

bool handle_invoke(const CommandTable& table, host::PageCall& call, const host::CallContext& ctx,
                   const TaskSpawner& spawn) {
  const CommandSpec* spec = table.find(call.name);
  if (!spec) return false;
  if (spec->runs == Runs::UiThread) {
    call.reply.send(run_body(*spec, call, ctx));
    return true;
  }
  // The task owns the whole call; its reply, if the task never gets to send one, rejects the call
  // when the task's copy of the call is destroyed.
  auto owned = std::make_shared<host::PageCall>(std::move(call));
  CommandSpec task_spec = *spec;
  spawn([owned, task_spec, ctx] { owned->reply.send(run_body(task_spec, *owned, ctx)); });
  return true;
}

}  // namespace lib

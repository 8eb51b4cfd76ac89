#include "host/core/commands.hpp"

#include "host/core/invoke_args.hpp"

namespace host {
namespace {

CommandReply run_body(const CommandSpec& spec, const PageCall& call, const CallContext& ctx) {
  try {
    return spec.body(call, ctx);
  } catch (const InvalidArgs& e) {
    return CommandReply::failure(e.what());
  } catch (const std::exception& e) {
    return CommandReply::failure(e.what());
  } catch (...) {
    return CommandReply::failure("unknown error");
  }
}

}  // namespace

bool handle_invoke(const CommandTable& table, PageCall& call, const CallContext& ctx,
                   const TaskSpawner& spawn) {
  const CommandSpec* spec = table.find(call.name);
  if (!spec) return false;
  if (spec->runs == Runs::UiThread) {
    CommandReply reply = run_body(*spec, call, ctx);
    std::function<void()> after = std::move(reply.after_answer);
    call.reply.send(std::move(reply));
    if (after) after();
    return true;
  }
  // The task owns the whole call; its reply, if the task never gets to send one, rejects the call
  // when the task's copy of the call is destroyed.
  auto owned = std::make_shared<PageCall>(std::move(call));
  CommandSpec task_spec = *spec;
  spawn([owned, task_spec, ctx] {
    CommandReply reply = run_body(task_spec, *owned, ctx);
    std::function<void()> after = std::move(reply.after_answer);
    owned->reply.send(std::move(reply));
    if (after) after();
  });
  return true;
}

}  // namespace host

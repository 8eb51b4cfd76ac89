#include "host/core/commands.hpp"

#include "host/core/invoke_args.hpp"

namespace host {
namespace {

template <class Work>
CommandReply guarded(Work&& work) {
  try {
    return work();
  } catch (const InvalidArgs& e) {
    return CommandReply::failure(e.what());
  } catch (const std::exception& e) {
    return CommandReply::failure(e.what());
  } catch (...) {
    return CommandReply::failure("unknown error");
  }
}

void answer(PageCall& call, CommandReply reply) {
  std::function<void()> after = std::move(reply.after_answer);
  call.reply.send(std::move(reply));
  if (after) after();
}

}  // namespace

bool handle_invoke(const CommandTable& table, PageCall& call, const CallContext& ctx,
                   const TaskSpawner& spawn) {
  const CommandSpec* spec = table.find(call.name);
  if (!spec) return false;
  if (spec->runs == Runs::UiThread) {
    CommandReply reply = guarded([&] { return spec->body(call, ctx); });
    if (!reply.finish_in_task) {
      answer(call, std::move(reply));
      return true;
    }
    // The rest runs as a task that owns the call, as below.
    auto owned = std::make_shared<PageCall>(std::move(call));
    spawn([owned, finish = std::move(reply.finish_in_task)] { answer(*owned, guarded(finish)); });
    return true;
  }
  // The task owns the whole call; its reply, if the task never gets to send one, rejects the call
  // when the task's copy of the call is destroyed.
  auto owned = std::make_shared<PageCall>(std::move(call));
  spawn([owned, body = spec->body, ctx] { answer(*owned, guarded([&] { return body(*owned, ctx); })); });
  return true;
}

}  // namespace host

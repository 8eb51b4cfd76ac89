#include "update/update_commands.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "update/installer.hpp"
#include "update/version.hpp"

namespace update {
namespace {

struct Commands {
  CommandSetup setup;
  // One install at a time: a second one, while the first downloads or restarts the program, is
  // refused rather than run side by side.
  std::mutex installing;
};

// The process is about to end and start the new version; the call stays unanswered.
[[noreturn]] void wait_for_exit() {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  for (;;) cv.wait(lock);
}

host::CommandReply check(const CommandSetup& setup) {
  auto service = get_update_service(setup.settings, setup.options);
  if (auto* err = std::get_if<std::string>(&service)) return host::CommandReply::failure(*err);
  CheckOutcome out = check_for_update(std::get<UpdateService>(service));
  if (!out.error.empty()) return host::CommandReply::failure(kCheckFailedPrefix + out.error);
  if (!out.release) return host::CommandReply::success(nullptr);
  return host::CommandReply::success_text(update_info_json(*out.release));
}

host::CommandReply install(Commands& commands) {
  const CommandSetup& setup = commands.setup;
  std::unique_lock busy(commands.installing, std::try_to_lock);
  if (!busy.owns_lock()) return host::CommandReply::failure(kInstallRunning);

  auto service = get_update_service(setup.settings, setup.options);
  if (auto* err = std::get_if<std::string>(&service)) return host::CommandReply::failure(*err);
  CheckOutcome out;
  {
    UpdateService s = std::get<UpdateService>(std::move(service));
    out = check_for_update(s);
    if (!out.error.empty()) return host::CommandReply::failure(kCheckFailedPrefix + out.error);
    if (!out.release) return host::CommandReply::failure(kNoUpdate);
    std::string error;
    std::string target = setup.target ? setup.target(error) : std::string();
    if (target.empty()) return host::CommandReply::failure(kInstallFailedPrefix + error);
    auto staged = fetch_and_stage(s, *out.release, target);
    if (auto* err = std::get_if<std::string>(&staged)) return host::CommandReply::failure(kInstallFailedPrefix + *err);
    StagedFile& file = std::get<StagedFile>(staged);
    if (!setup.relaunch) return host::CommandReply::failure(std::string(kInstallFailedPrefix) + "this program cannot restart");
    Handover handover{target, file.path(), out.release->version_text};
    if (auto err = setup.relaunch->request(handover, file.fd()); !err.empty())
      return host::CommandReply::failure(kInstallFailedPrefix + err);
    file.release();  // the watcher holds it from here on
  }
  wait_for_exit();
}

// The page has started. A hand-over to this program completes here; one that did not complete is
// told to the page: {"failed_version": …}, or null when there is nothing to tell.
host::CommandReply page_shown(const CommandSetup& setup) {
  if (setup.page_started) setup.page_started();
  // A hand-over that this very program has just asked for (its page reported its start while an
  // install it began was ending it) is the next program's to complete, and its staged file the
  // watcher's to start: neither is touched here.
  if (setup.relaunch && setup.relaunch->requested()) return host::CommandReply::success(nullptr);
  std::string error;
  std::string own = setup.own_exe ? setup.own_exe(error) : std::string();
  auto profile = setup.relaunch ? setup.relaunch->profile() : std::nullopt;
  if (own.empty() || !profile) return host::CommandReply::success(nullptr);
  StartOutcome out = confirm_start(*profile, own, format_version(setup.options.current_version));
  if (!out.error.empty()) {
    // Running, but unable to become the installed program: this program ends, and the watcher
    // starts the installed one again, which tells the clerk.
    setup.relaunch->quit();
    return host::CommandReply::failure(kInstallFailedPrefix + out.error);
  }
  if (std::string installed = setup.target ? setup.target(error) : std::string(); !installed.empty())
    remove_leftovers(installed);
  if (!out.failed_version) return host::CommandReply::success(nullptr);
  nlohmann::ordered_json j;
  j["failed_version"] = *out.failed_version;
  return host::CommandReply::success_text(j.dump());
}

}  // namespace

std::string update_info_json(const Release& release) {
  nlohmann::ordered_json j;
  j["version"] = release.version_text;
  j["notes"] = release.notes ? nlohmann::ordered_json(*release.notes) : nlohmann::ordered_json(nullptr);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void add_commands(host::CommandTable& table, CommandSetup setup) {
  auto shared = std::make_shared<Commands>();
  shared->setup = std::move(setup);
  table.add("app_check_update", {host::Runs::Task, [shared](const host::PageCall&, const host::CallContext&) {
                                   return check(shared->setup);
                                 }});
  table.add("app_install_update", {host::Runs::Task, [shared](const host::PageCall&, const host::CallContext&) {
                                     return install(*shared);
                                   }});
  table.add("app_page_shown", {host::Runs::Task, [shared](const host::PageCall&, const host::CallContext&) {
                                 return page_shown(shared->setup);
                               }});
}

void add_commands(host::CommandTable& table, const UpdateSettings& settings, const SemVer& running_version,
                  std::shared_ptr<Relaunch> relaunch, std::function<void()> page_started) {
  CommandSetup setup;
  setup.settings = settings;
#ifdef MERVOLANT_UPDATE_TEST_TRUST
  // Test and automation builds only: the update server and signing key that a test made for itself.
  if (const char* endpoint = std::getenv("MERVOLANT_UPDATE_TEST_ENDPOINT"); endpoint && *endpoint)
    setup.settings.endpoints = {endpoint};
  if (const char* key = std::getenv("MERVOLANT_UPDATE_TEST_PUBKEY"); key && *key) setup.settings.pubkey = key;
#endif
  setup.options = default_service_options(running_version);
  setup.target = [](std::string& error) { return running_executable(error); };
  setup.own_exe = setup.target;
  setup.relaunch = std::move(relaunch);
  setup.page_started = std::move(page_started);
  add_commands(table, std::move(setup));
}

}  // namespace update

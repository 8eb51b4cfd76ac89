#pragma once
// The update service's commands: "app_check_update" tells the page about a newer signed release,
// "app_install_update" stages it beside this program's file and hands the terminal over to it
// (relaunch.hpp), and "app_page_shown", which the page calls once its start has run, completes a
// hand-over to this program or tells the page that the last one failed; the window hears of it
// too (its start is over).
#include <functional>
#include <memory>
#include <string>

#include "host/core/commands.hpp"
#include "update/relaunch.hpp"
#include "update/update_service.hpp"
#include "update/update_settings.hpp"
#include "update/version.hpp"

namespace update {

struct CommandSetup {
  UpdateSettings settings;
  ServiceOptions options;
  // The file that an install replaces: the running program's, or empty with the reason in `error`.
  std::function<std::string(std::string& error)> target;
  std::shared_ptr<Relaunch> relaunch;
  // The file this program runs from, as "app_page_shown" compares it with a hand-over's.
  std::function<std::string(std::string& error)> own_exe;
  // Told at each "app_page_shown": the page has started.
  std::function<void()> page_started;
};

void add_commands(host::CommandTable& table, CommandSetup setup);

// The shipped program's setup: the configured settings, the running version, its own file.
void add_commands(host::CommandTable& table, const UpdateSettings& settings, const SemVer& running_version,
                  std::shared_ptr<Relaunch> relaunch, std::function<void()> page_started = {});

// The success value of "app_check_update" as JSON text: {"version":…,"notes":…} in this order.
std::string update_info_json(const Release& release);

inline constexpr const char* kCheckFailedPrefix = "تعذر التحقق من التحديثات: ";
inline constexpr const char* kNoUpdate = "لا يوجد تحديث جديد";
inline constexpr const char* kInstallFailedPrefix = "فشل تنزيل/تثبيت التحديث: ";
inline constexpr const char* kInstallRunning = "يجري تثبيت التحديث بالفعل — انتظر حتى ينتهي";

}  // namespace update

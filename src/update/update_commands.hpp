#pragma once
// The update service's commands: "app_check_update" tells the page about a newer signed release,
// "app_install_update" installs it over this program's file and starts it in this program's place.
#include <functional>
#include <memory>
#include <string>

#include "app/context.hpp"
#include "host/core/commands.hpp"
#include "update/relaunch.hpp"
#include "update/update_service.hpp"

namespace update {

struct CommandSetup {
  app::UpdateSettings settings;
  ServiceOptions options;
  // The file that an install replaces: the running program's, or empty with the reason in `error`.
  std::function<std::string(std::string& error)> target;
  std::shared_ptr<Relaunch> relaunch;
};

void add_commands(host::CommandTable& table, CommandSetup setup);

// The shipped program's setup: the configured settings, the running version, its own file.
void add_commands(host::CommandTable& table, const app::UpdateSettings& settings, const app::PackageRecord& package,
                  std::shared_ptr<Relaunch> relaunch);

// The success value of "app_check_update" as JSON text: {"version":…,"notes":…} in this order.
std::string update_info_json(const Release& release);

inline constexpr const char* kCheckFailedPrefix = "تعذر التحقق من التحديثات: ";
inline constexpr const char* kNoUpdate = "لا يوجد تحديث جديد";
inline constexpr const char* kInstallFailedPrefix = "فشل تنزيل/تثبيت التحديث: ";
inline constexpr const char* kInstallRunning = "يجري تثبيت التحديث بالفعل — انتظر حتى ينتهي";
inline constexpr const char* kRestartUnavailable = "ثُبّت التحديث لكن تعذرت إعادة تشغيل البرنامج — أغلقه وافتحه من جديد";

}  // namespace update

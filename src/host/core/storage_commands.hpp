#pragma once
// The device's storage as the host sees it: the page's two commands about it.
//
// "app_end_storage_process": the page's way out of a storage process that stopped answering. The
// web engine keeps the page's browser databases and local storage in its network process
// (WebKitNetworkProcess); a save into one that hangs never settles. The command ends that process
// of this terminal (a stopped one too) and answers null once it has ended: the engine starts
// another at the page's next storage request, and the page's recovery of a lost storage
// connection opens its databases again. It is refused, with a text for the clerk, when there is
// none to end or it would not end.
//
// "app_storage_unavailable": the page could not open the device's storage as it started (a full
// disk): the host ends the terminal with its message (page_start.hpp). Refused once the page's
// start is over.
#include <chrono>
#include <functional>
#include <string>

#include "host/core/commands.hpp"
#include "host/core/processes.hpp"

namespace host {

inline constexpr const char* kEndStorageProcessCommand = "app_end_storage_process";
inline constexpr const char* kStorageUnavailableCommand = "app_storage_unavailable";
inline constexpr const char* kNoStorageProcessText =
    "تعذّرت إعادة تشغيل تخزين الجهاز: لا تعمل الآن عملية تخزين للمحطة.";
inline constexpr const char* kStorageProcessStaysText =
    "تعذّرت إعادة تشغيل تخزين الجهاز: لم تنتهِ عملية التخزين. أغلق المحطة وشغّلها من جديد؛ كل ما حُفظ باقٍ على الجهاز.";
inline constexpr const char* kStartOverText = "the page has already started";

struct StorageSetup {
  int parent = 0;                           // whose children the engine's processes are; 0: this process
  std::string program = kNetworkProcessProgram;
  std::chrono::milliseconds bound{5000};    // for the process to end once killed
  // Ends the terminal because its page cannot open the device's storage; false when the page's
  // start is over (nothing is done then). Without it the command is refused.
  std::function<bool()> storage_unavailable;
  // How one of them is ended (tests: one that ends between the listing and the signal).
  std::function<EndOutcome(int parent, int pid, std::chrono::milliseconds bound)> end = end_child;
};

void add_storage_commands(CommandTable& table, StorageSetup setup = {});

}  // namespace host

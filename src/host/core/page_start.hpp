#pragma once
// A start that cannot bring the page up ends, rather than leaving a blank window for good.
//
// A profile whose file system has less than kMinimumFreeBytes free is not handed to the engine at
// all: there the engine cannot open the page's storage, and what it then does can lose what local
// storage holds (on a full file system it was seen to delete its local-storage database, the
// login and queues with it). The start ends at once with kDiskFullText and kStartFailedExitCode.
//
// Otherwise the page tells the host that it has started (the start report the update service takes,
// "app_page_shown"), or that it could not open the device's storage ("app_storage_unavailable").
// On a full disk the engine's storage may refuse at once or never answer: a page whose start has
// not been reported within kStartBound of its load is taken as one that cannot start. Either way
// the window goes, the profile is let go, the clerk reads kStartFailedText (also on standard
// error) and the program ends with kStartFailedExitCode. A new start once space is free works.
//
// The bound: a start on a kept catalog of 100,000 suppliers has its shell within 1 to 3.5 s of the
// program's start, with every processor busy too; 40 s leaves room for a slower machine and keeps
// the message within a minute of the start.
#include <chrono>
#include <cstdint>

namespace host {

inline constexpr int kStartFailedExitCode = 103;
inline constexpr std::chrono::seconds kStartBound{40};
// Room for the page's storage to open and take the next writes (its local storage alone may
// hold 5 MiB).
inline constexpr std::uint64_t kMinimumFreeBytes = 8ull << 20;

inline constexpr const char* kStartFailedText =
    "تعذّر تشغيل شاشة محطة الاستلام: تخزين الجهاز لا يُفتح أو لا يستجيب، وأكثر ما يسبب ذلك امتلاء القرص. "
    "حرّر مساحة على القرص ثم شغّل المحطة من جديد؛ كل ما حُفظ باقٍ على الجهاز.";
inline constexpr const char* kDiskFullText =
    "تعذّر تشغيل محطة الاستلام: قرص الجهاز ممتلئ. حرّر مساحة على القرص ثم شغّل المحطة من جديد؛ كل ما حُفظ باقٍ على الجهاز.";
inline constexpr const char* kStartNotReportedLog = "the page did not start within the start bound; ending the terminal";
inline constexpr const char* kStorageUnavailableLog = "the page could not open the device's storage; ending the terminal";
inline constexpr const char* kNoRoomLog = "the disk of the terminal's data folder is full; not starting the window";

}  // namespace host

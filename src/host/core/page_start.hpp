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
// the window goes, the profile is let go, the clerk reads the message of that failure (also on
// standard error) and the program ends with kStartFailedExitCode. A new start once space is free works.
//
// The bound: a start on a kept catalog of 100,000 suppliers has its shell within 1 to 3.5 s of the
// program's start, with every processor busy too; 40 s leaves room for a slower machine and keeps
// the message within a minute of the start.
//
// The engine's storage process (page's browser databases and local storage) that ends while the
// page starts takes the page's stores with it: what the page asked of them is never answered, and
// local storage may read as empty, as on a device never set up. So until the page has reported its
// start the host looks at the storage processes every kStartWatchEvery; when one it saw has ended
// it loads the page again (a new document opens its stores on the engine's next process), at most
// kStartReloads times within one start, and then ends the start with the message of that failure.
//
// The message names what failed; it says that the disk is full only when the data folder's file
// system has less than kMinimumFreeBytes free.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

inline constexpr int kStartFailedExitCode = 103;
inline constexpr std::chrono::seconds kStartBound{40};
// Room for the page's storage to open and take the next writes (its local storage alone may
// hold 5 MiB).
inline constexpr std::uint64_t kMinimumFreeBytes = 8ull << 20;

inline constexpr int kStartReloads = 2;
inline constexpr std::chrono::milliseconds kStartWatchEvery{100};

// What ended a start, each with its message.
enum class StartFailure {
  StorageNotOpened,  // the page said that the device's storage does not open
  NotReported,       // the page did not report its start within the bound
  StorageLost,       // the storage process kept ending as the page started
};
inline constexpr const char* kStorageNotOpenedText =
    "تعذّر تشغيل شاشة محطة الاستلام: تخزين الجهاز لا يُفتح. "
    "أغلق المحطة وشغّلها من جديد؛ كل ما حُفظ باقٍ على الجهاز.";
inline constexpr const char* kStartNotReportedText =
    "تعذّر تشغيل شاشة محطة الاستلام: لم تكتمل بداية الشاشة خلال 40 ثانية. "
    "أغلق المحطة وشغّلها من جديد؛ كل ما حُفظ باقٍ على الجهاز.";
inline constexpr const char* kStorageLostText =
    "تعذّر تشغيل شاشة محطة الاستلام: توقفت عملية تخزين الجهاز مرة بعد مرة أثناء بداية الشاشة. "
    "أغلق المحطة وشغّلها من جديد؛ كل ما حُفظ باقٍ على الجهاز.";
inline constexpr const char* kDiskFullText =
    "تعذّر تشغيل محطة الاستلام: قرص الجهاز ممتلئ. حرّر مساحة على القرص ثم شغّل المحطة من جديد؛ كل ما حُفظ باقٍ على الجهاز.";
inline constexpr const char* kStartNotReportedLog = "the page did not start within the start bound; ending the terminal";
inline constexpr const char* kStorageUnavailableLog = "the page could not open the device's storage; ending the terminal";
inline constexpr const char* kNoRoomLog = "the disk of the terminal's data folder is full; not starting the window";
inline constexpr const char* kStorageLostLog = "the storage process ended as the page started; loading the page again";
inline constexpr const char* kStorageKeptEndingLog = "the storage process kept ending as the page started; ending the terminal";

// The bytes free to this user on the file system of `folder`; UINT64_MAX when that is not known
// (the platform answers it: host/linux/disk_space.cpp).
std::uint64_t free_bytes_of(const std::string& folder);

// The clerk's message for a start ended by `what`, `free_bytes` left on the data folder's disk.
const char* start_failed_text(StartFailure what, std::uint64_t free_bytes);

// The storage processes seen while the page starts.
class StartStorageWatch {
 public:
  // `living`: the storage processes that run now. True when one seen before is not among them.
  bool lost(const std::vector<int>& living);
  void reset() { seen_.clear(); }

 private:
  std::vector<int> seen_;
};

}  // namespace host

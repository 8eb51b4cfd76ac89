// The start's message and the watch on the storage processes while the page starts (page_start.hpp).
#include "host/core/page_start.hpp"

#include <sys/statvfs.h>

#include <algorithm>

namespace host {

std::uint64_t free_bytes_of(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

const char* start_failed_text(StartFailure what, std::uint64_t free_bytes) {
  if (free_bytes < kMinimumFreeBytes) return kDiskFullText;
  switch (what) {
    case StartFailure::StorageNotOpened:
      return kStorageNotOpenedText;
    case StartFailure::StorageLost:
      return kStorageLostText;
    case StartFailure::NotReported:
      break;
  }
  return kStartNotReportedText;
}

bool StartStorageWatch::lost(const std::vector<pid_t>& living) {
  bool gone = std::any_of(seen_.begin(), seen_.end(), [&](pid_t p) {
    return std::find(living.begin(), living.end(), p) == living.end();
  });
  for (pid_t p : living)
    if (std::find(seen_.begin(), seen_.end(), p) == seen_.end()) seen_.push_back(p);
  return gone;
}

}  // namespace host

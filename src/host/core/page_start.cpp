// The start's message and the watch on the storage processes while the page starts (page_start.hpp).
#include "host/core/page_start.hpp"

#include <algorithm>

namespace host {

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

bool StartStorageWatch::lost(const std::vector<int>& living) {
  bool gone = std::any_of(seen_.begin(), seen_.end(), [&](int p) {
    return std::find(living.begin(), living.end(), p) == living.end();
  });
  for (int p : living)
    if (std::find(seen_.begin(), seen_.end(), p) == seen_.end()) seen_.push_back(p);
  return gone;
}

}  // namespace host

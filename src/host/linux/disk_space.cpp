// The room left on a folder's file system, for the start's message (host/core/page_start.hpp).
#include <sys/statvfs.h>

#include <cstdint>
#include <string>

#include "host/core/page_start.hpp"

namespace host {

std::uint64_t free_bytes_of(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace host

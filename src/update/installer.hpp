#pragma once
// Installing a verified package on Linux: the package is the program's own executable (ELF for
// this machine). It is written beside the file it replaces, on the same file system, made
// executable, flushed to disk and renamed over the old file in one step, so the old file stays
// whole until the new one is complete.
#include <cstdint>
#include <span>
#include <string>

namespace update {

inline constexpr const char* kInvalidFormat = "invalid updater binary format";

// Empty when `data` is an executable for this machine (64-bit little-endian ELF, this processor).
std::string check_package_format(std::span<const uint8_t> data);

// Replaces `target` with `data`. The new file must be able to start here: its program loader
// exists and finds every library it needs (checked on the written copy before the rename). Empty on
// success; otherwise what failed, and `target` is unchanged.
std::string replace_executable(const std::string& target, std::span<const uint8_t> data);

// Empty when the dynamic loader named by the executable at `path` resolves all of its libraries
// (an executable without a loader passes); otherwise what is missing.
std::string check_can_start(const std::string& path);

// The file of the running program (symbolic links resolved), or empty with `error` set.
std::string running_executable(std::string& error);

// "<message> (os error N)".
std::string os_error_text(int err);

}  // namespace update

#pragma once
// Installing a verified package on Linux: the package is the program's own executable (ELF for
// this machine). It is streamed into a staged file beside the installed one, on the same file
// system, and checked there. The staged file never replaces the installed one here: it is handed
// over (relaunch.hpp) and takes the installed name only once the new program has shown its page.
//
// Staged files are named ".<program>.update-XXXXXX" and held with a shared lock by whoever still
// needs them (the install, then the watcher of the hand-over). One that nobody holds is what an
// install cut short left behind, and is removed.
#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace update {

inline constexpr const char* kInvalidFormat = "invalid updater binary format";

// Empty when `header` (the file's first bytes, 64 or more) starts an executable for this machine
// (64-bit little-endian ELF, this processor).
std::string check_package_format(std::span<const uint8_t> header);

// A file being written beside the installed program. Removed when this object goes, unless it was
// handed on with `release`.
class StagedFile {
 public:
  // Made 0600 in the folder of `installed`, held from the start.
  static std::variant<StagedFile, std::string> create(const std::string& installed);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  const std::string& path() const { return path_; }
  // Readable and, until `seal`, writable.
  int fd() const { return fd_; }
  // Gives it the installed file's mode (executable), flushes it to disk and keeps it open only for
  // reading, still held, so that it can be started. Empty on success.
  std::string seal(const std::string& installed);
  // Keeps the file on disk; the returned descriptor (close-on-exec) holds it from now on.
  int release();

 private:
  StagedFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

// Whether `path` names a file staged beside `installed` (in its folder, under its staged name).
bool is_staged_for(const std::string& installed, const std::string& path);

// Removes the staged files beside `installed` that nobody holds, and the release kit's copies an
// install cut short (".<program>.install-XXXXXX", held the same way while it runs), except the
// file of the running program itself. Nothing is said about what cannot be removed.
void remove_leftovers(const std::string& installed);

// Empty when the executable at `path` can start here as far as can be told without running it: it
// has a program to load, its program loader exists and that loader resolves all of its libraries
// (an executable without a loader passes). Otherwise what is missing; the text never names `path`.
std::string check_can_start(const std::string& path);

// The file of the running program (symbolic links resolved), or empty with `error` set.
std::string running_executable(std::string& error);

// "<message> (os error N)".
std::string os_error_text(int err);

}  // namespace update

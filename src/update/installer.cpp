/*
 * Stages, checks and cleans up a new executable beside the installed program on Linux.
 * StagedFile::create makes a randomly named file next to the installed path and takes a shared
 * flock on it at once. The caller writes it, seal makes it executable, flushed and read-only while
 * it is still locked, and release hands the held descriptor on. remove_leftovers deletes the
 * copies whose lock it can take exclusively. check_package_format judges the header bytes;
 * check_can_start reads the program headers and asks the named loader to list the libraries.
 */
#include "update/installer.hpp"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace update {
namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
// On any other processor, a package passes check_package_format only with EM_NONE in e_machine.
constexpr uint16_t kMachine = EM_NONE;
#endif

constexpr const char* kCannotStart = "the new version cannot start on this computer: ";

// e.g. fail(ENOENT, "cannot read") gives "cannot read: No such file or directory (os error 2)".
std::string fail(int err, const std::string& what) { return what + ": " + os_error_text(err); }

struct PathParts {
  std::string dir;
  std::string name;
};

// e.g. "/opt/app" gives {"/opt", "app"} and "/app" gives {"/", "app"}; a path with no slash gives
// empty parts, which callers take as a refusal.
PathParts split(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string staged_prefix(const std::string& name) { return "." + name + ".update-"; }
// The release kit's installer writes its copy under this name beside the installed program
// (tools/release.sh, mktemp) and holds it as the install does.
std::string installing_prefix(const std::string& name) { return "." + name + ".install-"; }
constexpr size_t kRandomPart = 6;  // mkostemp's XXXXXX

// The prefix plus exactly six characters: ".app.update-a1B2c3" matches, ".app.update-old" does
// not.
bool has_random_suffix(const std::string& name, const std::string& prefix) {
  return name.size() == prefix.size() + kRandomPart && name.compare(0, prefix.size(), prefix) == 0;
}

// pread may return fewer bytes than asked or be interrupted, so it loops; end of file before len
// bytes, or an error, gives false. The file offset does not move.
bool read_exactly(int fd, void* buf, size_t len, off_t at) {
  auto* p = static_cast<char*>(buf);
  while (len > 0) {
    ssize_t n = ::pread(fd, p, len, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    at += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string os_error_text(int err) {
  std::string msg = std::strerror(err);
  while (!msg.empty() && (msg.back() == ' ' || msg.back() == '\n')) msg.pop_back();
  return msg + " (os error " + std::to_string(err) + ")";
}

std::string check_package_format(std::span<const uint8_t> data) {
  // Fewer than 64 bytes cannot hold a 64-bit ELF header.
  if (data.size() < sizeof(Elf64_Ehdr)) return kInvalidFormat;
  Elf64_Ehdr h;
  // Copied out because the span's bytes need not be aligned for Elf64_Ehdr.
  std::memcpy(&h, data.data(), sizeof h);
  // ET_DYN is accepted as well as ET_EXEC, because position-independent executables carry that
  // type.
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64 ||
      h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_machine != kMachine || (h.e_type != ET_EXEC && h.e_type != ET_DYN))
    return kInvalidFormat;
  return {};
}

// ---- staged files --------------------------------------------------------------------------------

std::variant<StagedFile, std::string> StagedFile::create(const std::string& installed) {
  PathParts parts = split(installed);
  if (parts.dir.empty()) return "not an absolute path: " + installed;
  // A clean-up by another terminal of this install may take a file between its creation and its
  // lock; such a file is made again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string path = parts.dir + "/" + staged_prefix(parts.name) + std::string(kRandomPart, 'X');
    // mkostemp writes the name it chose over the X's in path and creates the file exclusively,
    // with mode 0600.
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return fail(errno, "cannot create a file in " + parts.dir);
    // Shared, so remove_leftovers, which needs an exclusive lock without waiting, leaves the file
    // alone.
    if (::flock(fd, LOCK_SH) != 0) {
      int err = errno;
      ::unlink(path.c_str());
      ::close(fd);
      return fail(err, "cannot lock a file in " + parts.dir);
    }
    struct stat st {};
    // A link count of 0 means the name was unlinked before the lock was taken, so the descriptor
    // is dropped and a new name is tried, up to five times.
    if (::fstat(fd, &st) == 0 && st.st_nlink > 0) return StagedFile(std::move(path), fd);
    ::close(fd);
  }
  return "cannot create a file in " + parts.dir + ": it was removed while being made";
}

StagedFile::StagedFile(StagedFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  // The emptied source's destructor then neither unlinks nor closes anything.
  other.fd_ = -1;
  other.path_.clear();
}

StagedFile::~StagedFile() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());  // while still held: nobody takes it for a leftover meanwhile
  ::close(fd_);
}

std::string StagedFile::seal(const std::string& installed) {
  mode_t mode = 0755;
  struct stat st {};
  // The installed file's permission bits plus execute for all, e.g. 0640 becomes 0751; 0755 when
  // the installed file cannot be stat'd.
  if (::stat(installed.c_str(), &st) == 0) mode = (st.st_mode & 0777) | 0111;
  if (::fchmod(fd_, mode) != 0) return fail(errno, "cannot make the new version executable");
  if (::fsync(fd_) != 0) return fail(errno, "cannot flush the new version to disk");
  // A file still open for writing cannot be started: keep a read-only hold instead, taken before
  // the writable one goes so that the file is never unheld.
  int ro = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (ro < 0) return fail(errno, "cannot reopen the new version");
  struct stat a {}, b {};
  // The reopened name must still be the written file, and it needs its own lock: flock locks
  // belong to an open file description, so closing fd_ drops the lock taken at create.
  if (::fstat(fd_, &a) != 0 || ::fstat(ro, &b) != 0 || !same_file(a, b) || ::flock(ro, LOCK_SH) != 0) {
    ::close(ro);
    return "the new version was replaced while it was being installed";
  }
  ::close(fd_);
  fd_ = ro;
  return {};
}

// Empties the object so its destructor leaves the file in place; closing the returned descriptor
// becomes the caller's job.
int StagedFile::release() {
  int fd = fd_;
  fd_ = -1;
  path_.clear();
  return fd;
}

bool is_staged_for(const std::string& installed, const std::string& path) {
  PathParts parts = split(installed);
  PathParts candidate = split(path);
  // e.g. for installed "/opt/app", "/opt/.app.update-Ab12Cd" is staged; the same name in another
  // folder is not.
  return !parts.dir.empty() && candidate.dir == parts.dir && has_random_suffix(candidate.name, staged_prefix(parts.name));
}

void remove_leftovers(const std::string& installed) {
  PathParts parts = split(installed);
  if (parts.dir.empty()) return;
  struct stat own {};
  bool have_own = ::stat("/proc/self/exe", &own) == 0;
  DIR* d = ::opendir(parts.dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string path = parts.dir + "/" + e->d_name;
    // Only staged names and the release kit's install copies are looked at; ".", ".." and any
    // other name are skipped.
    if (!is_staged_for(installed, path) && !has_random_suffix(e->d_name, installing_prefix(parts.name))) continue;
    // O_NOFOLLOW refuses a symbolic link under such a name, and O_NONBLOCK keeps the open from
    // waiting on a FIFO; files that cannot be opened are left in place.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    // A non-blocking exclusive lock is granted only while nobody holds the file, so a held file is
    // kept; the lock lasts until the close after the unlink.
    bool leftover = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !(have_own && same_file(st, own)) &&
                    ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (leftover) ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

// ---- can it start here ---------------------------------------------------------------------------

namespace {

struct ElfFacts {
  std::string error;   // what makes it unable to start, empty when nothing does
  std::string loader;  // its program loader, empty when it has none
};

// Reads the ELF header, then all program headers from e_phoff. It needs at least one PT_LOAD
// segment and takes the first PT_INTERP segment's contents as the loader path.
ElfFacts read_elf_facts(const std::string& path) {
  ElfFacts out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.error = fail(errno, "cannot read the new version");
    return out;
  }
  Elf64_Ehdr h {};
  if (!read_exactly(fd, &h, sizeof h, 0)) {
    out.error = kInvalidFormat;
  } else if (h.e_phnum == 0 || h.e_phentsize != sizeof(Elf64_Phdr)) {
    out.error = std::string(kCannotStart) + "the file has no program headers";
  } else {
    std::vector<Elf64_Phdr> ph(h.e_phnum);
    if (!read_exactly(fd, ph.data(), ph.size() * sizeof(Elf64_Phdr), static_cast<off_t>(h.e_phoff))) {
      out.error = std::string(kCannotStart) + "its program headers are cut short";
    } else if (std::none_of(ph.begin(), ph.end(), [](const Elf64_Phdr& p) { return p.p_type == PT_LOAD; })) {
      out.error = std::string(kCannotStart) + "the file has nothing to load";
    } else {
      for (const auto& p : ph) {
        if (p.p_type != PT_INTERP) continue;
        // p_filesz counts the terminating NUL; the cap at PATH_MAX bounds the read however large
        // the field claims to be.
        std::string interp(std::min<uint64_t>(p.p_filesz, PATH_MAX), '\0');
        if (interp.empty() || !read_exactly(fd, interp.data(), interp.size(), static_cast<off_t>(p.p_offset))) {
          out.error = std::string(kCannotStart) + "its program loader is not named";
        } else {
          interp.resize(std::strlen(interp.c_str()));
          out.loader = interp;
        }
        break;
      }
    }
  }
  ::close(fd);
  return out;
}

// The loader's own account of the libraries it would load, without running the program.
std::string loader_listing(const std::string& loader, const std::string& path, int& status, std::string& error) {
  int out[2];
  // Close-on-exec, so the child keeps only the copies made by the dup2 actions.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error = fail(errno, "cannot check the new version");
    return {};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The loader gets no input, and both its standard output and its standard error go into the
  // pipe, so its error messages are part of the listing.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  // The glibc loader's --list prints each library it would load, as ldd does, without running the
  // program.
  const char* argv[] = {loader.c_str(), "--list", path.c_str(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, loader.c_str(), &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    error = fail(rc, "cannot check the new version with " + loader);
    return {};
  }
  std::string listing;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    listing.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  status = 0;
  // Reaps the child once the pipe is drained, retrying when a signal interrupts; status receives
  // the loader's wait status.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return listing;
}

std::string base_name(std::string p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// What a line of the loader's listing says is missing: a library, or a version of one
// ("<file>: /lib/…/libc.so.6: version `GLIBC_2.99' not found (required by <file>)").
std::string missing_in(const std::string& line) {
  // e.g. for "x: /lib/libc.so.6: version `GLIBC_2.99' not found (required by x)", lib_start finds
  // the ": " after "x", lib is "/lib/libc.so.6", and the result is "libc.so.6 version GLIBC_2.99".
  if (size_t v = line.find(": version `"); v != std::string::npos) {
    size_t end = line.find('\'', v);
    if (end != std::string::npos && line.compare(end, 11, "' not found") == 0) {
      size_t lib_start = line.rfind(": ", v == 0 ? 0 : v - 1);
      std::string lib = line.substr(lib_start == std::string::npos ? 0 : lib_start + 2,
                                    v - (lib_start == std::string::npos ? 0 : lib_start + 2));
      return base_name(lib) + " version " + line.substr(v + 11, end - v - 11);
    }
  }
  // e.g. "\tlibfoo.so.1 => not found" gives "libfoo.so.1", with the leading blanks removed.
  if (size_t arrow = line.find(" => not found"); arrow != std::string::npos) {
    std::string lib = line.substr(0, arrow);
    lib.erase(0, lib.find_first_not_of(" \t"));
    return lib;
  }
  constexpr std::string_view kCannotLoad = "error while loading shared libraries: ";
  // e.g. "...: error while loading shared libraries: libbar.so.2: cannot open shared object file"
  // gives "libbar.so.2".
  if (size_t at = line.find(kCannotLoad); at != std::string::npos) {
    std::string rest = line.substr(at + kCannotLoad.size());
    return rest.substr(0, rest.find(':'));
  }
  return {};
}

}  // namespace

std::string check_can_start(const std::string& path) {
  ElfFacts facts = read_elf_facts(path);
  if (!facts.error.empty()) return facts.error;
  // An executable with no PT_INTERP segment needs no loader and passes.
  if (facts.loader.empty()) return {};
  if (::access(facts.loader.c_str(), X_OK) != 0)
    return std::string(kCannotStart) + "its program loader " + facts.loader + " is missing";

  int status = 0;
  std::string error;
  std::string listing = loader_listing(facts.loader, path, status, error);
  if (!error.empty()) return error;
  std::vector<std::string> missing;
  std::string first_line;
  size_t pos = 0;
  // Splits the listing at newlines; first_line becomes the first non-empty line, which is used if
  // the loader fails without naming a missing library.
  while (pos < listing.size()) {
    size_t nl = listing.find('\n', pos);
    std::string line = listing.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (first_line.empty()) first_line = line;
    std::string what = missing_in(line);
    // Each missing item is reported once, in the order it was first seen.
    if (!what.empty() && std::find(missing.begin(), missing.end(), what) == missing.end()) missing.push_back(what);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  if (!missing.empty()) {
    std::string text = std::string(kCannotStart) + "missing ";
    for (size_t i = 0; i < missing.size(); ++i) text += (i ? ", " : "") + missing[i];
    return text;
  }
  // Checked only after the missing list, so a failing loader that named libraries reports those
  // rather than its first line.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // Whatever else the loader said, without the name of the staged file.
    for (size_t at = first_line.find(path); at != std::string::npos; at = first_line.find(path))
      first_line.replace(at, path.size(), "the new version");
    return std::string(kCannotStart) + (first_line.empty() ? "its program loader refused it" : first_line);
  }
  return {};
}

std::string running_executable(std::string& error) {
  char buf[PATH_MAX];
  // readlink adds no NUL, so one byte is kept free for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) {
    error = fail(errno, "cannot find the running program");
    return {};
  }
  buf[n] = '\0';
  std::string path(buf);
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux adds " (deleted)" to this link's target once the file the process started from has lost
  // its name.
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    error = "the running program's file " + path.substr(0, path.size() - kDeleted.size()) +
            " has been replaced or removed since it started";
    return {};
  }
  return path;
}

}  // namespace update

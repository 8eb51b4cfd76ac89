#include "update/installer.hpp"

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace update {
namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
constexpr uint16_t kMachine = EM_NONE;
#endif

std::string fail(int err, const std::string& what) { return what + ": " + os_error_text(err); }

}  // namespace

std::string os_error_text(int err) {
  std::string msg = std::strerror(err);
  while (!msg.empty() && (msg.back() == ' ' || msg.back() == '\n')) msg.pop_back();
  return msg + " (os error " + std::to_string(err) + ")";
}

std::string check_package_format(std::span<const uint8_t> data) {
  if (data.size() < sizeof(Elf64_Ehdr)) return kInvalidFormat;
  Elf64_Ehdr h;
  std::memcpy(&h, data.data(), sizeof h);
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64 ||
      h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_machine != kMachine || (h.e_type != ET_EXEC && h.e_type != ET_DYN))
    return kInvalidFormat;
  return {};
}

std::string replace_executable(const std::string& target, std::span<const uint8_t> data) {
  size_t slash = target.rfind('/');
  if (slash == std::string::npos) return "not an absolute path: " + target;
  std::string dir = slash == 0 ? "/" : target.substr(0, slash);
  std::string tmp = dir + "/." + target.substr(slash + 1) + ".update-XXXXXX";

  mode_t mode = 0755;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = (st.st_mode & 07777) | 0111;

  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno, "cannot create a file in " + dir);
  auto abandon = [&](int err, const std::string& what) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(err, what);
  };
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno, "cannot write " + tmp);
    }
    off += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return abandon(errno, "cannot make " + tmp + " executable");
  if (::fsync(fd) != 0) return abandon(errno, "cannot flush " + tmp);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(err, "cannot close " + tmp);
  }
  if (auto err = check_can_start(tmp); !err.empty()) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(err, "cannot replace " + target);
  }
  // The rename itself must reach the disk, or a power cut could bring the old name back.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

namespace {

// The PT_INTERP path of a 64-bit ELF file, empty when it has none.
std::string program_loader(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.size() < sizeof(Elf64_Ehdr)) return {};
  Elf64_Ehdr h;
  std::memcpy(&h, bytes.data(), sizeof h);
  if (h.e_phentsize != sizeof(Elf64_Phdr)) return {};
  for (size_t i = 0; i < h.e_phnum; ++i) {
    size_t off = h.e_phoff + i * sizeof(Elf64_Phdr);
    if (off + sizeof(Elf64_Phdr) > bytes.size()) return {};
    Elf64_Phdr ph;
    std::memcpy(&ph, bytes.data() + off, sizeof ph);
    if (ph.p_type != PT_INTERP) continue;
    if (ph.p_offset + ph.p_filesz > bytes.size() || ph.p_filesz == 0) return {};
    std::string interp = bytes.substr(ph.p_offset, ph.p_filesz);
    interp.resize(std::strlen(interp.c_str()));
    return interp;
  }
  return {};
}

}  // namespace

std::string check_can_start(const std::string& path) {
  std::string loader = program_loader(path);
  if (loader.empty()) return {};
  if (::access(loader.c_str(), X_OK) != 0)
    return "the new version cannot start on this computer: its program loader " + loader + " is missing";
  // The loader lists the libraries it would load, without running the program.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(errno, "cannot check the new version");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  const char* argv[] = {loader.c_str(), "--list", path.c_str(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, loader.c_str(), &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return fail(rc, "cannot check the new version with " + loader);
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
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string missing;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t nl = listing.find('\n', pos);
    std::string line = listing.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (line.find("not found") != std::string::npos) {
      line.erase(0, line.find_first_not_of(" \t"));
      missing += (missing.empty() ? "" : ", ") + line.substr(0, line.find(' '));
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  if (!missing.empty()) return "the new version cannot start on this computer: missing " + missing;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string said = listing.substr(0, listing.find('\n'));
    if (said.rfind(path + ": ", 0) == 0) said.erase(0, path.size() + 2);
    return "the new version cannot start on this computer: " + (said.empty() ? "its program loader refused it" : said);
  }
  return {};
}

std::string running_executable(std::string& error) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) {
    error = fail(errno, "cannot find the running program");
    return {};
  }
  buf[n] = '\0';
  std::string path(buf);
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    error = "the running program's file " + path.substr(0, path.size() - kDeleted.size()) +
            " has been replaced or removed since it started";
    return {};
  }
  return path;
}

}  // namespace update

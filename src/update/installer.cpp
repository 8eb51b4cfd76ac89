#include "update/installer.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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

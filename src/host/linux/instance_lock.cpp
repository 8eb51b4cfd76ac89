#include "host/linux/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

LockResult acquire_instance_lock(const std::string& folder, InstanceLock& out) {
  std::string path = folder + "/instance.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    out.error = "cannot open " + path + ": " + std::strerror(errno);
    return LockResult::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return LockResult::HeldByAnother;
    out.error = "cannot lock " + path + ": " + std::strerror(err);
    return LockResult::Failed;
  }
  out.fd = fd;
  return LockResult::Acquired;
}

bool holds_instance_lock(const std::string& folder, int fd) {
  if (fd < 0) return false;
  struct stat held {}, file {};
  std::string path = folder + "/instance.lock";
  if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) return false;
  if (::stat(path.c_str(), &file) != 0 || file.st_dev != held.st_dev || file.st_ino != held.st_ino) return false;
  // The lock belongs to the open file: taking it again through a descriptor that holds it
  // succeeds at once, through any other it fails while the holder lives.
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

void release_instance_lock(InstanceLock& lock) {
  if (lock.fd < 0) return;
  ::close(lock.fd);  // closing the only descriptor of the open file drops its lock
  lock.fd = -1;
}

}  // namespace host

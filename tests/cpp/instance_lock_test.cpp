#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/linux/instance_lock.hpp"

namespace {

std::string make_temp_folder() {
  char tmpl[] = "/tmp/mervolant-lock-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  EXPECT_NE(dir, nullptr);
  return dir ? dir : "";
}

// flock belongs to the open file, so a second open in this process stands for a second terminal.
TEST(InstanceLock, OneHolderPerFolderUntilItLetsGo) {
  std::string dir = make_temp_folder();
  host::InstanceLock first, second, third;
  ASSERT_EQ(host::acquire_instance_lock(dir, first), host::LockResult::Acquired);
  EXPECT_EQ(host::acquire_instance_lock(dir, second), host::LockResult::HeldByAnother);
  EXPECT_EQ(second.fd, -1);

  // The lock file is private to the user and must not be handed to programs the terminal starts.
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/instance.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  host::release_instance_lock(first);
  EXPECT_EQ(first.fd, -1);
  host::release_instance_lock(first);  // a second release lets go of nothing else
  EXPECT_EQ(host::acquire_instance_lock(dir, third), host::LockResult::Acquired);
  ::close(third.fd);
}

TEST(InstanceLock, MissingFolderFailsWithItsReason) {
  host::InstanceLock lock;
  EXPECT_EQ(host::acquire_instance_lock("/nonexistent-mervolant-folder", lock), host::LockResult::Failed);
  EXPECT_NE(lock.error.find("/nonexistent-mervolant-folder/instance.lock"), std::string::npos) << lock.error;
  EXPECT_NE(lock.error.find("No such file"), std::string::npos) << lock.error;
}

// A process handed a lock takes no one's word for it: only a descriptor through which the lock of
// that very profile is held counts.
TEST(InstanceLock, OnlyTheHeldLockOfTheProfileCounts) {
  std::string dir = make_temp_folder();
  std::string other = make_temp_folder();
  host::InstanceLock held, elsewhere;
  ASSERT_EQ(host::acquire_instance_lock(dir, held), host::LockResult::Acquired);
  ASSERT_EQ(host::acquire_instance_lock(other, elsewhere), host::LockResult::Acquired);
  int passed = ::dup(held.fd);  // as a descriptor handed over a socket: the same open file
  int reopened = ::open((dir + "/instance.lock").c_str(), O_RDWR | O_CLOEXEC);
  int some_file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_TRUE(host::holds_instance_lock(dir, held.fd));
  EXPECT_TRUE(host::holds_instance_lock(dir, passed));
  EXPECT_FALSE(host::holds_instance_lock(dir, reopened)) << "the file opened anew while another holds its lock";
  EXPECT_FALSE(host::holds_instance_lock(dir, elsewhere.fd)) << "another profile's lock";
  EXPECT_FALSE(host::holds_instance_lock(dir, some_file));
  EXPECT_FALSE(host::holds_instance_lock(dir, -1));
  for (int fd : {passed, reopened, some_file}) ::close(fd);
  host::release_instance_lock(held);
  host::release_instance_lock(elsewhere);
}

}  // namespace

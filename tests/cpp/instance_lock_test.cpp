#include <gtest/gtest.h>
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

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update/installer.hpp"
#include "update_lab.hpp"

namespace {

using update_test::read_file;
using update_test::write_file;

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) s.replace(pos, from.size(), to);
  return s;
}

struct Folder {
  std::string path;
  Folder() {
    char tmpl[] = "/tmp/mervolant-installer-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Folder() {
    ::chmod(path.c_str(), 0700);
    std::system(("rm -rf " + update_test::quote(path)).c_str());
  }
};

TEST(Installer, OnlyAnExecutableOfThisMachineIsAPackage) {
  std::string elf = update_test::fake_elf("x");
  std::string i386 = elf, arm = elf, object = elf;
  i386[4] = 1;    // 32-bit
  arm[18] = 183;  // AArch64
  object[16] = 1; // a relocatable object, not a program
  struct Case {
    const char* what;
    std::string data;
    bool ok;
  };
  const Case cases[] = {
      {"this machine's executable", elf, true}, {"the real program", read_file("/proc/self/exe"), true},
      {"text", "#!/bin/sh\necho hi\n", false},  {"one byte", "\x7f", false},
      {"empty", "", false},                     {"a Windows program", "MZ" + std::string(100, '\0'), false},
      {"32-bit", i386, false},                  {"another processor", arm, false},
      {"an object file", object, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update::check_package_format(bytes(c.data)), c.ok ? "" : update::kInvalidFormat) << c.what;
}

TEST(Installer, ANewFileThatCannotStartHereNeverReplacesTheOld) {
  const std::string real = read_file("/bin/true");
  const std::string loader = "/lib64/ld-linux-x86-64.so.2";
  ASSERT_NE(real.find(loader), std::string::npos);
  struct Case {
    const char* what;
    std::string data;
    std::string error;  // beginning of it; empty: installed
  };
  const Case cases[] = {
      {"a program that starts here", real, ""},
      {"its loader is missing", replaced(real, loader, "/lib64/ld-linux-x86-64.so.9"),
       "the new version cannot start on this computer: its program loader /lib64/ld-linux-x86-64.so.9 is missing"},
      {"a library is missing", replaced(real, "libc.so.6", "libq.so.6"),
       "the new version cannot start on this computer: error while loading shared libraries: libq.so.6: cannot open"},
  };
  for (const auto& c : cases) {
    Folder dir;
    std::string target = dir.path + "/mervolant";
    write_file(target, "old program");
    ::chmod(target.c_str(), 0750);
    std::string err = update::replace_executable(target, bytes(c.data));
    EXPECT_EQ(err.substr(0, c.error.size()), c.error) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(err, "") << c.what;
      EXPECT_EQ(read_file(target), c.data) << c.what;
      struct stat st {};
      ::stat(target.c_str(), &st);
      EXPECT_EQ(st.st_mode & 0777, 0751u) << c.what << ": the old file's mode, executable for all who could read it";
    } else {
      EXPECT_EQ(read_file(target), "old program") << c.what;
    }
    EXPECT_EQ(std::system(("test \"$(ls -A " + update_test::quote(dir.path) + ")\" = mervolant").c_str()), 0) << c.what;
  }
}

TEST(Installer, AFolderThatCannotBeWrittenLeavesTheProgramAlone) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  Folder dir;
  std::string target = dir.path + "/mervolant";
  write_file(target, "old program");
  ::chmod(dir.path.c_str(), 0500);
  std::string err = update::replace_executable(target, bytes(update_test::fake_elf("x")));
  EXPECT_EQ(err, "cannot create a file in " + dir.path + ": Permission denied (os error 13)");
  EXPECT_EQ(read_file(target), "old program");
}

}  // namespace

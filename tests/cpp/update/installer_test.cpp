/*
 * Tests of the update installer: which bytes count as a package for this machine, whether a staged
 * new program could start here, how staged files are created, sealed, handed on and cleaned away,
 * and that an unwritable folder leaves the installed program untouched. Each test works in a fresh
 * temporary folder that is removed, with everything in it, afterwards. Staged files sit beside the
 * installed program under a hidden prefix followed by a six-character suffix. A file held under a
 * shared flock is treated as in use and is not cleaned away.
 */
#include <gtest/gtest.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "update/installer.hpp"
#include "update_lab.hpp"

namespace {

using update_test::read_file;
using update_test::write_file;

// Views a string's bytes without copying; the span is valid only while the string lives unchanged.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

using update_test::replaced_all;

// A temporary folder made on construction and removed, with everything it holds, on destruction.
struct Folder {
  std::string path;
  Folder() {
    char tmpl[] = "/tmp/mervolant-installer-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  // The mode is restored to 0700 first, so a folder a test made read-only is still removed.
  ~Folder() {
    ::chmod(path.c_str(), 0700);
    std::system(("rm -rf " + update_test::quote(path)).c_str());
  }
  // Entry names without "." and "..", sorted so comparisons do not depend on directory order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    DIR* d = ::opendir(path.c_str());
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(Installer, OnlyAnExecutableOfThisMachineIsAPackage) {
  std::string elf = update_test::fake_elf("x");
  // Each copy differs from a valid header in one field: the class byte, the low byte of the
  // machine field, or the low byte of the file type.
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
  // The check answers "" for a package and kInvalidFormat for every rejection, whatever the
  // reason.
  for (const auto& c : cases)
    EXPECT_EQ(update::check_package_format(bytes(c.data)), c.ok ? "" : update::kInvalidFormat) << c.what;
}

// An ELF header whose only program header is of `type` (none at all when `type` is 0).
std::string elf_with_one_segment(uint32_t type) {
  // Only the ELF header is kept; any program header is appended after it.
  std::string f = update_test::fake_elf("");
  f.resize(sizeof(Elf64_Ehdr));
  if (type == 0) return f;
  Elf64_Ehdr h;
  // The header is patched through a copied struct rather than by writing through a cast pointer
  // into the string.
  std::memcpy(&h, f.data(), sizeof h);
  h.e_phoff = sizeof(Elf64_Ehdr);
  h.e_phentsize = sizeof(Elf64_Phdr);
  h.e_phnum = 1;
  std::memcpy(f.data(), &h, sizeof h);
  Elf64_Phdr ph{};
  ph.p_type = type;
  return f + std::string(reinterpret_cast<const char*>(&ph), sizeof ph);
}

// What stops a new version from starting is said before the running one is stopped, in terms of
// what is missing, never of the file it was staged in.
TEST(Installer, ANewFileThatCannotStartHereIsRefusedNamingWhatIsMissing) {
  // The asserts make sure this real program names the x86-64 loader and needs GLIBC_2.34, so that
  // each replacement below actually changes something.
  const std::string real = read_file("/bin/true");
  const std::string loader = "/lib64/ld-linux-x86-64.so.2";
  ASSERT_NE(real.find(loader), std::string::npos);
  ASSERT_NE(real.find("GLIBC_2.34"), std::string::npos);
  const std::string cannot = "the new version cannot start on this computer: ";
  struct Case {
    const char* what;
    std::string data;
    std::string error;  // empty: it can start
  };
  // Every edit swaps text for text of the same length. The file's offsets therefore stay valid,
  // and only the named dependency changes.
  const Case cases[] = {
      {"a program that starts here", real, ""},
      {"a static program", elf_with_one_segment(PT_LOAD), ""},
      {"its loader is missing", replaced_all(real, loader, "/lib64/ld-linux-x86-64.so.9"),
       cannot + "its program loader /lib64/ld-linux-x86-64.so.9 is missing"},
      {"a library is missing", replaced_all(real, "libc.so.6", "libq.so.6"), cannot + "missing libq.so.6"},
      {"it needs a newer C library", replaced_all(real, "GLIBC_2.34", "GLIBC_2.99"),
       cannot + "missing libc.so.6 version GLIBC_2.99"},
      {"an ELF header without program headers", elf_with_one_segment(0), cannot + "the file has no program headers"},
      {"program headers with nothing to load", elf_with_one_segment(PT_NOTE), cannot + "the file has nothing to load"},
  };
  for (const auto& c : cases) {
    Folder dir;
    // The file carries a staged-file name, yet none of the expected errors mention it.
    std::string file = dir.path + "/.mervolant.update-Ab12Cd";
    write_file(file, c.data);
    ::chmod(file.c_str(), 0755);
    EXPECT_EQ(update::check_can_start(file), c.error) << c.what;
  }
}

TEST(Installer, AStagedFileIsRemovedUnlessHandedOn) {
  Folder dir;
  const std::string installed = dir.path + "/mervolant";
  write_file(installed, "old program");
  ::chmod(installed.c_str(), 0750);
  std::string kept;
  int hold = -1;
  {
    // create returns either the staged file or an error text.
    auto made = update::StagedFile::create(installed);
    ASSERT_TRUE(std::holds_alternative<update::StagedFile>(made)) << std::get<std::string>(made);
    auto& staged = std::get<update::StagedFile>(made);
    EXPECT_EQ(staged.path().rfind(dir.path + "/.mervolant.update-", 0), 0u) << staged.path();
    ASSERT_EQ(::write(staged.fd(), "new", 3), 3);
    EXPECT_EQ(staged.seal(installed), "");
    struct stat st {};
    ASSERT_EQ(::stat(staged.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751u) << "the installed file's mode, executable for all who could read it";
    // Sealed, it can be started: nothing holds it open for writing.
    EXPECT_EQ(::fcntl(staged.fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
    kept = staged.path();
    // release hands the descriptor to the caller, so leaving the scope neither closes nor removes
    // the file; it is closed at the end of the test.
    hold = staged.release();
  }
  EXPECT_EQ(read_file(kept), "new");
  {
    auto made = update::StagedFile::create(installed);
    ASSERT_TRUE(std::holds_alternative<update::StagedFile>(made));
    // Three names are present: the installed program, the released file and the new staged file.
    EXPECT_EQ(dir.names().size(), 3u);
  }
  // The new staged file, never handed on, is gone once its scope ends. The released file remains
  // under its six-character suffix.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".mervolant.update-" + kept.substr(kept.size() - 6), "mervolant"}));
  ::close(hold);
}

TEST(Installer, LeftoversAreTheStagedFilesNobodyHolds) {
  Folder dir;
  const std::string installed = dir.path + "/mervolant";
  write_file(installed, "old program");
  struct Entry {
    std::string name;
    bool held;
    bool stays;
  };
  // Only names with one of the two hidden prefixes, exactly six characters after it and no lock
  // are removed. A different prefix, a visible name, a longer suffix or a held lock keeps the
  // entry.
  const Entry entries[] = {
      {".mervolant.update-Ab12Cd", false, false},  // an install cut short
      {".mervolant.update-Xy34Zw", true, true},    // an install or a hand-over under way
      {".mervolant.update-toolong1", false, true},
      {".mervolant.install-Qr56St", false, false},  // the release kit's install cut short
      {".mervolant.install-Uv78Wx", true, true},    // the release kit installing meanwhile
      {".mervolant.install-toolong1", false, true},
      {".other.install-Ab12Cd", false, true},
      {".other.update-Ab12Cd", false, true},
      {"mervolant.update-Ab12Cd", false, true},
      {"notes.txt", false, true},
  };
  std::vector<int> holds;
  for (const auto& e : entries) {
    write_file(dir.path + "/" + e.name, "bytes");
    if (!e.held) continue;
    int fd = ::open((dir.path + "/" + e.name).c_str(), O_RDONLY);
    // A shared flock marks the file as held, so remove_leftovers must pass it over.
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    holds.push_back(fd);
  }
  // A directory with a matching name is kept as well.
  ASSERT_EQ(::mkdir((dir.path + "/.mervolant.update-Dir123").c_str(), 0700), 0);
  update::remove_leftovers(installed);
  std::vector<std::string> expect = {".mervolant.update-Dir123", "mervolant"};
  for (const auto& e : entries)
    if (e.stays) expect.push_back(e.name);
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(dir.names(), expect);
  for (int fd : holds) ::close(fd);
  // With the locks closed, a second run removes the formerly held file.
  update::remove_leftovers(installed);
  auto after = dir.names();
  EXPECT_EQ(std::count(after.begin(), after.end(), ".mervolant.update-Xy34Zw"), 0) << "no longer held, it is a leftover";
}

TEST(Installer, AFolderThatCannotBeWrittenLeavesTheProgramAlone) {
  // Root can create files even in a read-only folder, so the refusal tested here would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  Folder dir;
  std::string target = dir.path + "/mervolant";
  write_file(target, "old program");
  ::chmod(dir.path.c_str(), 0500);
  auto made = update::StagedFile::create(target);
  ASSERT_TRUE(std::holds_alternative<std::string>(made));
  // The error names the folder and gives the OS error text with its number.
  EXPECT_EQ(std::get<std::string>(made), "cannot create a file in " + dir.path + ": Permission denied (os error 13)");
  EXPECT_EQ(read_file(target), "old program");
}

}  // namespace

// The core is platform-free: its files include the C++ library's headers, the two libraries it
// decodes with (JSON, brotli) and the project's own core headers, and nothing of the system (a
// POSIX or Linux header) nor of the platform's folders (host/linux, host/gtk). The process work
// lives in src/host/linux, behind host/core/processes.hpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::set<std::string> kCppLibrary = {
    "algorithm", "any", "array", "atomic", "barrier", "bit", "bitset", "cassert", "cctype", "cerrno", "cfenv",
    "cfloat", "charconv", "chrono", "cinttypes", "climits", "clocale", "cmath", "compare", "complex", "concepts",
    "condition_variable", "coroutine", "csetjmp", "csignal", "cstdarg", "cstddef", "cstdint", "cstdio", "cstdlib",
    "cstring", "ctime", "cuchar", "cwchar", "cwctype", "deque", "exception", "execution", "expected", "filesystem",
    "format", "forward_list", "fstream", "functional", "future", "initializer_list", "iomanip", "ios", "iosfwd",
    "iostream", "istream", "iterator", "latch", "limits", "list", "locale", "map", "memory", "memory_resource",
    "mutex", "new", "numbers", "numeric", "optional", "ostream", "queue", "random", "ranges", "ratio", "regex",
    "scoped_allocator", "semaphore", "set", "shared_mutex", "source_location", "span", "sstream", "stack",
    "stdexcept", "stop_token", "streambuf", "string", "string_view", "syncstream", "system_error", "thread",
    "tuple", "type_traits", "typeindex", "typeinfo", "unordered_map", "unordered_set", "utility", "valarray",
    "variant", "vector", "version"};
const std::set<std::string> kLibraries = {"nlohmann/json.hpp", "brotli/decode.h"};

// Every include of the files in `folder` that is neither the C++ library's, one of kLibraries nor
// one of the core's own: "file:line: #include …".
std::vector<std::string> foreign_includes(const fs::path& folder) {
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string name = m[2];
      bool fine = m[1] == "<" ? kCppLibrary.count(name) || kLibraries.count(name) : name.rfind("host/core/", 0) == 0;
      if (!fine) out.push_back(entry.path().filename().string() + ":" + std::to_string(n) + ": " + line);
    }
  }
  return out;
}

TEST(CoreHeaders, TheCoreIncludesNoSystemHeaderAndNothingOfThePlatform) {
  const fs::path core = fs::path(MERVOLANT_SOURCE_DIR) / "src/host/core";
  ASSERT_TRUE(fs::is_directory(core));
  for (const std::string& include : foreign_includes(core)) ADD_FAILURE() << "src/host/core/" << include;

  // the check itself, on a small folder: a POSIX header, a Linux one and a platform header are
  // found; the C++ library, the libraries and the core's own pass
  const fs::path tmp = fs::temp_directory_path() / ("core-headers-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(tmp);
  std::ofstream(tmp / "a.cpp") << "#include \"host/core/a.hpp\"\n#include <unistd.h>\n#include <string>\n"
                                  "#include <nlohmann/json.hpp>\n  #  include <sys/prctl.h>\n#include \"host/linux/x.hpp\"\n";
  std::vector<std::string> found = foreign_includes(tmp);
  fs::remove_all(tmp);
  EXPECT_EQ(found, (std::vector<std::string>{"a.cpp:2: #include <unistd.h>", "a.cpp:5:   #  include <sys/prctl.h>",
                                             "a.cpp:6: #include \"host/linux/x.hpp\""}));
}

}  // namespace

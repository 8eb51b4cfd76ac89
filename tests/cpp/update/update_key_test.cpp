/*
 * Checks the update key validator against a table of sound and malformed minisign public keys, and
 * checks that the cmake configure step gives the same verdict and the same message. Each key is
 * built here as base64 of a two-line minisign .pub text; the second line of that text is base64 of
 * a 42-byte record. For each case, the first test compares `check_minisign_pubkey` with the
 * expected verdict and decodes the keys that pass. The other two tests spawn cmake through `run`,
 * catch its output in a log inside a fresh mkdtemp folder, and search that log for the message.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "update/minisign.hpp"

namespace {

// Encodes with libsodium's original alphabet. `sodium_base64_ENCODED_LEN` counts a terminating
// NUL, so for 3 bytes it gives 5, and the resize drops that NUL to leave 4 characters.
std::string b64(const std::string& s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Gives a key in its configured form: base64 of the whole two-line .pub text, whose second line is
// itself base64 of `record`.
std::string key_file(const std::string& comment_id, const std::string& record) {
  return b64("untrusted comment: minisign public key " + comment_id + "\n" + b64(record) + "\n");
}

// `key` is the configured text, `ok` says whether both checks must accept it, and `what` labels
// the case in failure messages.
struct KeyCase {
  std::string key;
  bool ok;
  const char* what;
};

// Update keys, sound and malformed: the program's check at start-up and the configure step's check
// must give the same verdict on each, and a key that passes is one the update service can read.
std::vector<KeyCase> key_cases() {
  // The record has 2 + 8 + 32 = 42 bytes, and its 8 id bytes are all 0x11, as the decode check in
  // ValidatorTable expects. The .pub text is 56 + 57 = 113 bytes, which encodes to 152 characters
  // ending in one '='.
  std::string good_record = "Ed" + std::string(8, '\x11') + std::string(32, '\x22');
  std::string good = key_file("1111111111111111", good_record);
  std::string unpadded = good;
  // Swaps that single '=' for 'A', so the length stays 152 but the padding is gone.
  unpadded.back() = 'A';
  return {
      {good, true, "good"},
      {good.substr(0, 148), false, "short"},
      {"", false, "empty"},
      {std::string(152, '*'), false, "not base64"},
      {unpadded, false, "padding replaced"},
      {b64(std::string(113, 'a')), false, "one line"},
      {key_file("111111111111111G", good_record), false, "id not hex"},
      // minisign writes the id without leading zeros: one key in sixteen has 15 digits or fewer
      {key_file("111111111111111", good_record), true, "15-digit id"},
      {key_file("11111111111111", good_record), true, "14-digit id, 148 characters"},
      {key_file("F", good_record), true, "1-digit id"},
      {key_file("11111111111111111", good_record), false, "17-digit id"},
      {b64("untrusted comment: minisign public key\n" + b64(good_record) + "\n"), false, "no id"},
      {b64("1111111111111111\n" + b64(good_record) + "\n"), false, "id alone"},
      {b64("untrusted comment: minisign public key 1111111111111111\n"), false, "the comment line alone"},
      {b64("untrusted comment: minisign public key 1111111111111111\r\n" + b64(good_record) + "\r\n"), false,
       "CRLF line ends"},
      {b64("untrusted comment: minisign public key 1111111111111111\n" + std::string(56, ';') + "\n"), false,
       "key line not base64"},
      {key_file("1111111111111111", "Ed" + std::string(39, '\x22')).substr(0, 152), false, "record 41 bytes"},
      {key_file("1111111111111111", "Xd" + std::string(40, '\x22')), false, "not Ed"},
      {key_file("1111111111111111", "ED" + std::string(40, '\x22')), false, "ED"},
      {b64("untrusted comment: \xff\xfe 1111111111111111\n" + b64(good_record) + "\n"), false, "comment not UTF-8"},
      {b64("untrusted comment: مفتاح التحديث 1111111111111111\n" + b64(good_record) + "\n"), true, "comment in Arabic"},
      {b64("untrusted comment: minisign public key 1111111111111111\n" + b64(good_record) + "\nextra\n"), false,
       "a line after the key line"},
      {b64("untrusted comment: minisign public key 1111111111111111\n" + b64(good_record) + "\r\n\n"), true,
       "empty lines after the key line"},
      {b64("untrusted comment: minisign public key 1111111111111111\n" + b64(good_record) + "\r\r\n"), false,
       "key line ending in two CRs"},
  };
}

// Runs a program with no input; its output goes to `output` (or nowhere). Gives its exit status.
int run(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
  // `argv` points into `args`, so `args` must outlive the spawn; the array ends with nullptr as
  // posix_spawnp requires.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input is /dev/null, so the child cannot wait on input.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The log is truncated on every run, so after each case it holds only that case's output.
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Standard error goes to the same file, so messages written there end up in the log too.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // A failed spawn gives -1, which no exit status (0 to 255) can equal.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal also gives -1, which the callers treat as a refusal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kSourceDir = MERVOLANT_SOURCE_DIR;

TEST(MinisignPubkey, ValidatorTable) {
  // Initialises libsodium before `key_cases` encodes with it.
  ASSERT_GE(sodium_init(), 0);
  // Guards the length arithmetic noted in `key_cases`: 113 bytes of text make 152 characters.
  ASSERT_EQ(key_cases()[0].key.size(), 152u);
  for (const KeyCase& c : key_cases()) {
    std::string verdict = update::check_minisign_pubkey(c.key);
    // An empty verdict means the key is accepted; any other verdict is the refusal message.
    EXPECT_EQ(verdict.empty(), c.ok) << c.what << ": " << verdict;
    if (verdict.empty()) {
      // Every accepted case uses the good record, so the id must come out as eight 0x11 bytes
      // whatever the comment line says, even for the one-digit id "F".
      auto key = update::decode_public_key(c.key);
      ASSERT_TRUE(std::holds_alternative<update::PublicKey>(key)) << c.what;
      std::array<uint8_t, 8> id;
      id.fill(0x11);
      EXPECT_EQ(std::get<update::PublicKey>(key).key_id, id) << c.what;
    }
  }
}

TEST(MinisignPubkey, TheConfigureStepRefusesWhatStartUpWould) {
  ASSERT_GE(sodium_init(), 0);
  std::string dir = (std::filesystem::temp_directory_path() / "mervolant-key-script-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of `dir` in place.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string log = dir + "/check.log";
  for (const KeyCase& c : key_cases()) {
    // Runs the update-key.cmake script on its own in script mode; exit status 0 must match `ok`.
    EXPECT_EQ(run({"cmake", "-DKEY=" + c.key, "-P", kSourceDir + "/cmake/update-key.cmake"}, log) == 0, c.ok) << c.what;
    // Refused with what the program would say at start-up.
    std::ifstream f(log);
    std::string out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!c.ok) {
      // The script must print the start-up message on its own line, indented by two spaces.
      std::string said = "  " + update::check_minisign_pubkey(c.key) + "\n";
      EXPECT_NE(out.find(said), std::string::npos) << c.what << ": " << out;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(MinisignPubkey, AMalformedKeyStopsTheBuildAtConfigure) {
  std::string dir = (std::filesystem::temp_directory_path() / "mervolant-key-configure-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string log = dir + "/configure.log";
  // `key_cases()[1]` is the good key cut to 148 characters. A full configure of the source tree
  // must fail on it with the message that the key line is not 42 bytes.
  int rc = run({"cmake", "-S", kSourceDir, "-B", dir + "/build", "-DMERVOLANT_UPDATE_PUBKEY=" + key_cases()[1].key}, log);
  std::ifstream f(log);
  std::string out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(rc, 0) << out;
  EXPECT_NE(out.find("MERVOLANT_UPDATE_PUBKEY: the update key's key line is not 42 bytes"), std::string::npos) << out;
  // Stopped before anything of the program was configured.
  EXPECT_FALSE(std::filesystem::exists(dir + "/build/generated")) << out;
  std::filesystem::remove_all(dir);
}

}  // namespace

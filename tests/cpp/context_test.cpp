#include <gtest/gtest.h>
#include <sodium.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/build_config.hpp"
#include "app/context.hpp"
#include "app/embedded.hpp"

namespace {

std::string b64(const std::string& s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string key_file(const std::string& comment_id, const std::string& record) {
  return b64("untrusted comment: minisign public key " + comment_id + "\n" + b64(record) + "\n");
}

TEST(BuildAppContext, CarriesTheProgramsIdentityWindowAndUpdateSettings) {
  auto ctx = app::build_app_context(embedded::page_assets());
  EXPECT_EQ(ctx->config.product_name, "Mervolant");
  EXPECT_EQ(ctx->config.identifier, "com.vosk.receive");
  EXPECT_EQ(ctx->config.version, app::kVersion);
  EXPECT_EQ(ctx->config.window.label, "main");
  EXPECT_EQ(ctx->config.window.title, "Mervolant — محطة استلام المشتريات");
  EXPECT_EQ(ctx->config.window.width, 1366);
  EXPECT_EQ(ctx->config.window.height, 850);
  EXPECT_EQ(ctx->package.version.major, 1u);
  EXPECT_EQ(ctx->package.version.minor, 0u);
  EXPECT_EQ(ctx->package.version.patch, 8u);
  ASSERT_EQ(ctx->config.updater.endpoints.size(), 1u);
  const std::string& endpoint = ctx->config.updater.endpoints[0];
  EXPECT_NE(endpoint.find("/vosk-receive-app/latest.json"), std::string::npos);
  EXPECT_EQ(ctx->config.updater.to_json().dump(),
            nlohmann::ordered_json({{"endpoints", {endpoint}},
                                    {"pubkey", ctx->config.updater.pubkey},
                                    {"windows", {{"installMode", "passive"}}}})
                .dump());
  EXPECT_FALSE(ctx->icon_pngs.empty());
  EXPECT_FALSE(ctx->bridge_script.empty());
}

struct KeyCase {
  std::string key;
  bool ok;
  const char* what;
};

// Update keys, sound and malformed: the program's check at start-up and the configure step's check
// must give the same verdict on each.
std::vector<KeyCase> key_cases() {
  std::string good_record = "Ed" + std::string(8, '\x11') + std::string(32, '\x22');
  std::string good = key_file("1111111111111111", good_record);
  std::string unpadded = good;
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
      {b64("untrusted comment: minisign public key 1111111111111111\r\n" + b64(good_record) + "\r\n"), false,
       "CRLF line ends"},
      {b64("untrusted comment: minisign public key 1111111111111111\n" + std::string(56, ';') + "\n"), false,
       "key line not base64"},
      {key_file("1111111111111111", "Ed" + std::string(39, '\x22')).substr(0, 152), false, "record 41 bytes"},
      {key_file("1111111111111111", "Xd" + std::string(40, '\x22')), false, "not Ed"},
      {key_file("1111111111111111", "ED" + std::string(40, '\x22')), false, "ED"},
  };
}

// Runs a program with no input; its output goes to `output` (or nowhere). Gives its exit status.
int run(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kSourceDir = MERVOLANT_SOURCE_DIR;

TEST(MinisignPubkey, ValidatorTable) {
  ASSERT_GE(sodium_init(), 0);
  ASSERT_EQ(key_cases()[0].key.size(), 152u);
  for (const KeyCase& c : key_cases()) {
    EXPECT_EQ(app::check_minisign_pubkey(c.key).empty(), c.ok) << c.what << ": " << app::check_minisign_pubkey(c.key);
  }
}

TEST(MinisignPubkey, TheConfigureStepRefusesWhatStartUpWould) {
  ASSERT_GE(sodium_init(), 0);
  for (const KeyCase& c : key_cases()) {
    EXPECT_EQ(run({"cmake", "-DKEY=" + c.key, "-P", kSourceDir + "/cmake/update-key.cmake"}) == 0, c.ok) << c.what;
  }
}

TEST(MinisignPubkey, AMalformedKeyStopsTheBuildAtConfigure) {
  std::string dir = (std::filesystem::temp_directory_path() / "mervolant-key-configure-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string log = dir + "/configure.log";
  int rc = run({"cmake", "-S", kSourceDir, "-B", dir + "/build", "-DMERVOLANT_UPDATE_PUBKEY=" + key_cases()[1].key}, log);
  std::ifstream f(log);
  std::string out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(rc, 0) << out;
  EXPECT_NE(out.find("MERVOLANT_UPDATE_PUBKEY: the update key's key line is not 42 bytes"), std::string::npos) << out;
  // Stopped before anything of the program was configured.
  EXPECT_FALSE(std::filesystem::exists(dir + "/build/generated")) << out;
  std::filesystem::remove_all(dir);
}

TEST(SemVer, ParsesAndRefuses) {
  auto v = app::parse_semver("1.0.8");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.patch, 8u);
  auto pre = app::parse_semver("2.1.0-beta.1+build5");
  EXPECT_EQ(pre.pre_release, "beta.1");
  EXPECT_EQ(pre.build, "build5");
  for (const char* bad : {"1.0", "1.0.8.1", "01.0.8", "1.x.8", "", "1.0.8-", "1.0.8+"})
    EXPECT_THROW(app::parse_semver(bad), std::invalid_argument) << bad;
}

}  // namespace

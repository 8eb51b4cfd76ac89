#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "update/http_client.hpp"
#include "update/installer.hpp"
#include "update/minisign.hpp"
#include "update/relaunch.hpp"
#include "update/update_commands.hpp"
#include "update_lab.hpp"

namespace {

using update_test::Lab;
using update_test::read_file;

const std::string kCheckPrefix = update::kCheckFailedPrefix;
const std::string kInstallPrefix = update::kInstallFailedPrefix;

// The options of the shipped program, with short bounds and the test CA.
update::ServiceOptions test_options() {
  update::ServiceOptions o = update::default_service_options(update::parse_semver("1.0.8"));
  for (auto* h : {&o.manifest_http, &o.package_http}) {
    h->ca_file = Lab::get().ca;
    h->connect_timeout_s = 2;
    h->stall_timeout_s = 1;
    h->slow_window_s = 1;
    h->total_timeout_s = 20;
  }
  o.manifest_http.max_body_bytes = 64 * 1024;
  o.package_http.max_body_bytes = 1 << 20;
  return o;
}

struct Terminal {
  std::string exe_dir;
  std::string exe;
  std::string profile;
  std::string running_from;  // the file this program runs from: the installed one unless set
  std::shared_ptr<update::Relaunch> relaunch = std::make_shared<update::Relaunch>();
  std::promise<void> quit_asked;
  host::CommandTable table;

  explicit Terminal(const std::string& manifest_url, update::ServiceOptions options = test_options(),
                    std::string pubkey = Lab::get().pubkey("a")) {
    char tmpl[] = "/tmp/mervolant-installed-XXXXXX";
    exe_dir = ::mkdtemp(tmpl);
    exe = exe_dir + "/mervolant";
    running_from = exe;
    update_test::write_file(exe, "the running program 1.0.8");
    ::chmod(exe.c_str(), 0755);
    profile = exe_dir + "/profile";
    ::mkdir(profile.c_str(), 0700);
    relaunch->set_profile(profile);
    relaunch->set_quit([this] { quit_asked.set_value(); });
    update::CommandSetup setup;
    setup.settings.endpoints = {manifest_url};
    setup.settings.pubkey = std::move(pubkey);
    setup.settings.install_mode = "passive";
    setup.options = std::move(options);
    std::string target = exe;
    setup.target = [target](std::string&) { return target; };
    setup.own_exe = [this](std::string&) { return running_from; };
    setup.relaunch = relaunch;
    update::add_commands(table, std::move(setup));
  }
  ~Terminal() { std::system(("rm -rf " + update_test::quote(exe_dir)).c_str()); }

  host::CommandReply call(const std::string& name) {
    host::PageCall c{name, nlohmann::json::object(), "main", {}};
    host::CallContext ctx{host::ApplicationHandle(), host::AppWindow("main")};
    return table.find(name)->body(c, ctx);
  }
  // Files in the program's folder (its profile aside): only the program, before and after a
  // failed install.
  std::vector<std::string> folder() const {
    std::vector<std::string> out;
    DIR* d = ::opendir(exe_dir.c_str());
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != ".." && std::string(e->d_name) != "profile")
        out.push_back(e->d_name);
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string reply_text(const host::CommandReply& r) {
  if (!r.ok) return "error: " + r.error;
  return r.value_text.empty() ? r.value.dump() : r.value_text;
}

std::string manifest_json(const std::string& version, const std::string& url, const std::string& sig,
                          const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json j = {{"version", version},
                      {"pub_date", "2026-12-16T10:00:00Z"},
                      {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", sig}}}}}};
  j.update(extra);
  return j.dump();
}

TEST(UpdateCheck, AnswersOfTheUpdateServer) {
  Lab& lab = Lab::get();
  const std::string sig = lab.sign("x", "a", "version:1.0.9");
  const std::string pkg = lab.file_url("pkg");
  lab.put("newer.json", manifest_json("1.0.9", pkg, sig, {{"notes", "Fixes <b>&\"quotes\"\nline two"}}));
  lab.put("v-newer.json", manifest_json("v1.0.9", pkg, sig));
  lab.put("equal.json", manifest_json("1.0.8", pkg, sig, {{"notes", "same"}}));
  lab.put("older.json", manifest_json("1.0.7", pkg, sig));
  lab.put("prerelease.json", manifest_json("1.0.8-rc.2", pkg, sig));
  lab.put("empty-notes.json", manifest_json("1.0.9", pkg, sig, {{"notes", ""}}));
  lab.put("windows-only.json",
          R"({"version":"1.0.9","platforms":{"windows-x86_64":{"url":"https://h/x","signature":"s"}}})");
  lab.put("old-windows-only.json",
          R"({"version":"1.0.8","platforms":{"windows-x86_64":{"url":"https://h/x","signature":"s"}}})");
  lab.put("not-json.json", "<html>oops</html>");
  lab.put("bad-date.json", manifest_json("1.0.9", pkg, sig, {{"pub_date", "soon"}}));
  lab.put("big.json", std::string(100 * 1024, ' ') + manifest_json("1.0.9", pkg, sig));
  // a field nested 30,000 deep: its text in an error would be made by a walk of that depth
  lab.put("deep.json", R"({"version":"1.0.9","pub_date":)" + std::string(30000, '[') + std::string(30000, ']') + "}");
  lab.put("long-version.json", manifest_json(std::string(30000, '9'), pkg, sig));

  struct Case {
    std::string path;
    std::string expect;  // exact reply, or the beginning of it when it ends with "…"
  };
  const Case cases[] = {
      {"/files/newer.json", R"({"version":"1.0.9","notes":"Fixes <b>&\"quotes\"\nline two"})"},
      {"/files/v-newer.json", R"({"version":"1.0.9","notes":null})"},
      {"/files/empty-notes.json", R"({"version":"1.0.9","notes":""})"},
      {"/files/equal.json", "null"},
      {"/files/older.json", "null"},
      {"/files/prerelease.json", "null"},
      {"/files/old-windows-only.json", "null"},
      {"/status/204", "null"},
      {"/status/404", "error: " + kCheckPrefix + update::kNoValidRelease},
      {"/status/500", "error: " + kCheckPrefix + update::kNoValidRelease},
      {"/redirect/files/newer.json", R"({"version":"1.0.9","notes":"Fixes <b>&\"quotes\"\nline two"})"},
      {"/files/windows-only.json",
       "error: " + kCheckPrefix +
           "the platform `linux-x86_64-elf` or `linux-x86_64` was not found in the response `platforms` object"},
      {"/files/not-json.json", "error: " + kCheckPrefix + "error decoding response body: …"},
      {"/files/bad-date.json", "error: " + kCheckPrefix + "`pub_date` is not a valid RFC 3339 date: \"soon\""},
      {"/files/deep.json", "error: " + kCheckPrefix + "error decoding response body: nested deeper than 32 levels"},
      {"/files/long-version.json",
       "error: " + kCheckPrefix + "`version` is not a semantic version: " + std::string(80, '9') + "\xE2\x80\xA6"},
      {"/cut/newer.json", "error: " + kCheckPrefix + "the request to " + lab.url("/cut/newer.json") + " failed: …"},
      {"/files/big.json", "error: " + kCheckPrefix + "the answer from " + lab.url("/files/big.json") +
                              " is larger than 65536 bytes"},
      {"/endless", "error: " + kCheckPrefix + "the answer from " + lab.url("/endless") + " is larger than 65536 bytes"},
      {"/stall/newer.json", "error: " + kCheckPrefix + "the server of " + lab.url("/stall/newer.json") +
                                " stopped sending: nothing arrived for 1 s"},
      // bytes keep arriving, a few a second: said as what it is, and ended as soon as a stalled one
      {"/drip/newer.json", "error: " + kCheckPrefix + "the server of " + lab.url("/drip/newer.json") +
                               " sends too slowly: less than 1024 bytes a second for 1 s"},
  };
  for (const auto& c : cases) {
    Terminal t(lab.url(c.path));
    std::string got = reply_text(t.call("app_check_update"));
    if (c.expect.size() >= 3 && c.expect.compare(c.expect.size() - 3, 3, "…") == 0)
      EXPECT_EQ(got.substr(0, c.expect.size() - 3), c.expect.substr(0, c.expect.size() - 3)) << c.path;
    else
      EXPECT_EQ(got, c.expect) << c.path;
  }
}

TEST(UpdateCheck, TransportRefusals) {
  Lab& lab = Lab::get();
  lab.put("m.json", manifest_json("1.0.9", lab.file_url("pkg"), "s"));
  // Without the test CA the tests' server is not trusted.
  update::ServiceOptions system_store = test_options();
  system_store.manifest_http.ca_file.clear();
  std::string untrusted = reply_text(Terminal(lab.file_url("m.json"), system_store).call("app_check_update"));
  EXPECT_EQ(untrusted.rfind("error: " + kCheckPrefix, 0), 0u) << untrusted;
  EXPECT_NE(untrusted.find("certificate"), std::string::npos) << untrusted;

  // An endpoint over plain HTTP is refused before any request.
  std::string plain = reply_text(Terminal("http://127.0.0.1:1/vosk-receive-app/latest.json").call("app_check_update"));
  EXPECT_EQ(plain, "error: The configured updater endpoint must use the `https` protocol: "
                   "http://127.0.0.1:1/vosk-receive-app/latest.json");

  // A server that takes the connection and never answers is given up after the connect bound.
  update::ServiceOptions quick = test_options();
  quick.manifest_http.connect_timeout_s = 1;
  std::string mute_url = "https://127.0.0.1:" + std::to_string(lab.mute_port) + "/latest.json";
  EXPECT_EQ(reply_text(Terminal(mute_url, quick).call("app_check_update")),
            "error: " + kCheckPrefix + "no connection to the server of " + mute_url + " within 1 s");

  // Nobody listening: a failure with the client's text, at once.
  std::string closed = reply_text(Terminal("https://127.0.0.1:1/latest.json").call("app_check_update"));
  EXPECT_EQ(closed.rfind("error: " + kCheckPrefix + "the request to https://127.0.0.1:1/latest.json failed: ", 0), 0u)
      << closed;
  // An endpoint's user name and password are never quoted.
  std::string secret = reply_text(Terminal("https://clerk:S3cretPw@127.0.0.1:1/latest.json").call("app_check_update"));
  EXPECT_EQ(secret.rfind("error: " + kCheckPrefix + "the request to https://127.0.0.1:1/latest.json failed: ", 0), 0u)
      << secret;
  EXPECT_EQ(secret.find("S3cretPw"), std::string::npos) << secret;
}

TEST(UpdateCheck, RequestHeadersAndReplyEncoding) {
  Lab& lab = Lab::get();
  auto got = update::http_get(lab.url("/headers"), test_options().manifest_http);
  ASSERT_TRUE(std::holds_alternative<update::HttpResponse>(got)) << std::get<std::string>(got);
  auto headers = nlohmann::json::parse(std::get<update::HttpResponse>(got).body);
  EXPECT_EQ(headers["accept"], "application/json");
  EXPECT_EQ(headers["user-agent"], "mervolant-updater/1.0.8");
  auto pkg = update::http_get(lab.url("/headers"), test_options().package_http);
  EXPECT_EQ(nlohmann::json::parse(std::get<update::HttpResponse>(pkg).body)["accept"], "application/octet-stream");

  // The page receives the keys in this order, whatever the JSON library's own order.
  update::Release r{update::parse_semver("1.0.9"), "1.0.9", std::nullopt, {}};
  EXPECT_EQ(host::encode_reply(host::CommandReply::success_text(update::update_info_json(r))),
            R"({"ok":true,"value":{"version":"1.0.9","notes":null}})");
}

// A signed package of the new version, served, with its manifest.
struct Published {
  std::string manifest_url;
  std::string package;
};

Published publish(const std::string& name, const std::string& package, const std::string& signature,
                  const std::string& version = "1.0.9", const std::string& package_path = "") {
  Lab& lab = Lab::get();
  std::string url = lab.put(name + ".bin", package);
  if (!package_path.empty()) url = lab.url(package_path);
  return {lab.put(name + ".json", manifest_json(version, url, signature)), package};
}

// "https://host/…" as "https://clerk:S3cretPw@host/…".
std::string with_credentials(const std::string& url) {
  std::size_t at = url.find("://") + 3;
  return url.substr(0, at) + "clerk:S3cretPw@" + url.substr(at);
}

TEST(UpdateInstall, OnlyAVerifiedExecutableReplacesTheProgram) {
  Lab& lab = Lab::get();
  const std::string elf = update_test::fake_elf("1.0.9");
  const std::string tc = "timestamp:1\tfile:mervolant\tversion:1.0.9";
  std::string tampered = elf;
  tampered.back() ^= 1;
  lab.put("tampered.bin", tampered);
  const std::string newer_libc = update_test::replaced_all(update_test::runnable_elf("x"), "GLIBC_2.34", "GLIBC_2.99");

  struct Case {
    const char* what;
    Published pub;
    std::string expect;
  };
  const Case cases[] = {
      {"tampered package", {lab.put("t.json", manifest_json("1.0.9", lab.file_url("tampered.bin"), lab.sign(elf, "a", tc))), tampered},
       kInstallPrefix + update::kVerificationFailed},
      {"signed with another key", publish("other-key", elf, lab.sign(elf, "b", tc)),
       kInstallPrefix + update::kDifferentKey},
      {"signed for 1.0.10", publish("other-version", elf, lab.sign(elf, "a", "version:1.0.10")),
       kInstallPrefix + "The update was signed for version 1.0.10 but the update endpoint announced version 1.0.9. "
                        "The endpoint response may have been tampered with to force installing a different release."},
      // minisign's default trusted comment names no version: such a package could be offered as any
      {"signed without a version", publish("no-version", elf, lab.sign(elf, "a", "timestamp:1\tfile:mervolant\thashed")),
       kInstallPrefix + "The update's signature names no version, so it cannot be matched with version 1.0.9"},
      {"signed with an empty version", publish("empty-version", elf, lab.sign(elf, "a", "timestamp:1\tversion:")),
       kInstallPrefix + "The update's signature names no version, so it cannot be matched with version 1.0.9"},
      {"signature not base64", publish("bad-b64", elf, "!!"), kInstallPrefix + "Invalid base64 text at offset 0"},
      {"a signed text file", publish("text", "just text\n", lab.sign("just text\n", "a", tc)),
       kInstallPrefix + update::kInvalidFormat},
      {"a signed single byte", publish("byte", "\x7f", lab.sign("\x7f", "a", tc)),
       kInstallPrefix + update::kInvalidFormat},
      {"package missing", publish("gone", elf, lab.sign(elf, "a", tc), "1.0.9", "/status/404"),
       kInstallPrefix + "`Download request failed with status: 404 Not Found`"},
      {"package server error", publish("err", elf, lab.sign(elf, "a", tc), "1.0.9", "/status/500"),
       kInstallPrefix + "`Download request failed with status: 500 Internal Server Error`"},
      {"body cut short", publish("cut", elf, lab.sign(elf, "a", tc), "1.0.9", "/cut/cut.bin"),
       kInstallPrefix + "the request to " + lab.url("/cut/cut.bin") + " failed: "},
      // the address's user name and password are never quoted
      {"package address with credentials",
       {lab.put("creds.json", manifest_json("1.0.9", with_credentials(lab.url("/cut/cut.bin")), lab.sign(elf, "a", tc))), elf},
       kInstallPrefix + "the request to " + lab.url("/cut/cut.bin") + " failed: "},
      {"package over the size bound", publish("endless", elf, lab.sign(elf, "a", tc), "1.0.9", "/endless"),
       kInstallPrefix + "the answer from " + lab.url("/endless") + " is larger than 1048576 bytes"},
      {"stalled download", publish("stall", elf, lab.sign(elf, "a", tc), "1.0.9", "/stall/stall.bin"),
       kInstallPrefix + "the server of " + lab.url("/stall/stall.bin") + " stopped sending: nothing arrived for 1 s"},
      {"download that trickles in", publish("drip", elf, lab.sign(elf, "a", tc), "1.0.9", "/drip/drip.bin"),
       kInstallPrefix + "the server of " + lab.url("/drip/drip.bin") +
           " sends too slowly: less than 1024 bytes a second for 1 s"},
      {"no newer release", publish("same", elf, lab.sign(elf, "a", tc), "1.0.8"), update::kNoUpdate},
      {"a signed ELF header without program headers", publish("no-phdr", elf, lab.sign(elf, "a", tc)),
       kInstallPrefix + "the new version cannot start on this computer: the file has no program headers"},
      {"a signed program that needs a newer C library", publish("new-libc", newer_libc, lab.sign(newer_libc, "a", tc)),
       kInstallPrefix + "the new version cannot start on this computer: missing libc.so.6 version GLIBC_2.99"},
  };
  for (const auto& c : cases) {
    Terminal t(c.pub.manifest_url);
    host::CommandReply r = t.call("app_install_update");
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error.substr(0, c.expect.size()), c.expect) << c.what;
    EXPECT_EQ(r.error.find("S3cretPw"), std::string::npos) << c.what << ": " << r.error;
    // The old program is untouched and nothing was left beside it.
    EXPECT_EQ(read_file(t.exe), "the running program 1.0.8") << c.what;
    EXPECT_EQ(t.folder(), std::vector<std::string>{"mervolant"}) << c.what;
    EXPECT_FALSE(t.relaunch->requested()) << c.what;
  }

  // A broken configured key fails the install with the decoder's text, and the check still works.
  Published good = publish("good", elf, lab.sign(elf, "a", tc));
  Terminal bad_key(good.manifest_url, test_options(), "####");
  EXPECT_EQ(bad_key.call("app_install_update").error, kInstallPrefix + "Invalid base64 text at offset 0");
  EXPECT_TRUE(bad_key.call("app_check_update").ok);
}

TEST(UpdateInstall, StagesTheVerifiedExecutableBesideTheInstalledOneThenAsksForTheRestart) {
  Lab& lab = Lab::get();
  for (bool legacy : {false, true}) {
    const std::string elf = update_test::runnable_elf(legacy ? "legacy" : "prehashed");
    Published pub = publish(legacy ? "ok-legacy" : "ok", elf, lab.sign(elf, "a", "version:1.0.9", legacy));
    auto* t_owned = new Terminal(pub.manifest_url);  // the blocked task keeps using it until the test run ends
    Terminal& t = *t_owned;
    // What an earlier install that was killed left beside the program goes with this one.
    update_test::write_file(t.exe_dir + "/.mervolant.update-Old000", "cut short");
    auto quit = t.quit_asked.get_future();
    // On success the command never answers: the process is about to end.
    std::thread([&t] { t.call("app_install_update"); }).detach();
    ASSERT_EQ(quit.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto handover = t.relaunch->requested();
    ASSERT_TRUE(handover);
    EXPECT_EQ(handover->installed, t.exe);
    EXPECT_EQ(handover->version, "1.0.9");
    // The installed program stays as it is until the new one has shown its page; the new one
    // waits beside it, executable, and the hand-over is recorded where the new one looks.
    EXPECT_EQ(read_file(t.exe), "the running program 1.0.8");
    EXPECT_EQ(read_file(handover->staged), elf);
    struct stat st {};
    ASSERT_EQ(::stat(handover->staged.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(t.folder(), (std::vector<std::string>{handover->staged.substr(t.exe_dir.size() + 1), "mervolant"}));
    auto record = update::read_handover(t.profile);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->staged, handover->staged);
    EXPECT_EQ(record->installed, t.exe);
    EXPECT_EQ(record->version, "1.0.9");
    // The staged file is held for the watcher: no clean-up takes it for a leftover.
    update::remove_leftovers(t.exe);
    EXPECT_EQ(read_file(handover->staged), elf);
    // A second install while this one restarts the program is refused.
    EXPECT_EQ(t.call("app_install_update").error, update::kInstallRunning);
    std::system(("rm -rf " + update_test::quote(t.exe_dir)).c_str());
  }
}

long status_kib(const char* field) {
  std::string status = read_file("/proc/self/status");
  size_t at = status.find(field);
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + std::strlen(field), nullptr, 10);
}

// The package goes to its file as it arrives and is checked there: memory stays flat whatever
// the package's size, and what a cut-short download wrote is removed.
TEST(UpdateInstall, ThePackageIsStreamedToDiskAndCheckedThere) {
  Lab& lab = Lab::get();
  const size_t size = 64u << 20;
  {
    // Written piece by piece, so that making it raises this process's memory by nothing.
    std::ofstream f(lab.dir + "/big.bin", std::ios::binary | std::ios::trunc);
    f << update_test::runnable_elf("big");
    std::string block(1 << 20, '\x5a');
    for (size_t n = 0; n < size >> 20; ++n) f << block;
  }
  const std::string big = lab.dir + "/big.bin";
  update_test::sh("minisign -S -s " + update_test::quote(lab.dir + "/a.sec") + " -m " + update_test::quote(big) +
                  " -x " + update_test::quote(big + ".minisig") + " -t version:1.0.9");
  const std::string sig = update_test::base64(read_file(big + ".minisig"));
  const uint64_t bytes = read_file(big).size();
  update::ServiceOptions o = test_options();
  o.package_http.max_body_bytes = 128u << 20;
  o.package_http.stall_timeout_s = 5;

  {
    // Half of it arrives, then nothing: that half is on disk beside the program meanwhile.
    Terminal t(lab.put("half.json", manifest_json("1.0.9", lab.url("/half/big.bin"), sig)), o);
    auto reply = std::async(std::launch::async, [&t] { return t.call("app_install_update"); });
    auto half_on_disk = [&] {
      auto names = t.folder();
      struct stat st {};
      return names.size() == 2 && ::stat((t.exe_dir + "/" + names[0]).c_str(), &st) == 0 &&
             static_cast<uint64_t>(st.st_size) == bytes / 2;
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!half_on_disk() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(half_on_disk()) << "folder: " << t.folder().size() << " files";
    EXPECT_NE(reply.get().error.find("stopped sending"), std::string::npos);
    EXPECT_EQ(t.folder(), std::vector<std::string>{"mervolant"});
  }

  auto* t_owned = new Terminal(lab.put("big.json", manifest_json("1.0.9", lab.file_url("big.bin"), sig)), o);
  Terminal& t = *t_owned;  // the blocked task keeps using it until the test run ends
  auto quit = t.quit_asked.get_future();
  long before = status_kib("VmRSS:");
  // From here the peak is measured afresh ("5": reset the high-water mark).
  update_test::write_file("/proc/self/clear_refs", "5");
  std::thread([&t] { t.call("app_install_update"); }).detach();
  ASSERT_EQ(quit.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  long peak = status_kib("VmHWM:");
  auto handover = t.relaunch->requested();
  ASSERT_TRUE(handover);
  EXPECT_EQ(read_file(handover->staged).size(), bytes);
  EXPECT_LT(peak - before, 16 * 1024) << "KiB over " << before << " KiB for a package of " << (bytes >> 10) << " KiB";
  std::system(("rm -rf " + update_test::quote(t.exe_dir)).c_str());
}

// What the start of a page decides about a hand-over recorded in the profile: the new version
// takes the installed name only when it is the staged file itself that started; a program that
// comes back after an update tells the page which version failed.
TEST(UpdateStart, ThePageStartCompletesOrReportsAHandover) {
  enum class From { Installed, Staged };
  struct Case {
    const char* what;
    std::string record;  // "STAGED" and "INSTALLED" stand for the paths; empty: none
    mode_t record_mode;
    From from;
    std::string reply;
    bool installed_is_new;
    bool record_stays;
  };
  const std::string record = R"({"installed":"INSTALLED","staged":"STAGED","version":"1.0.9"})";
  const Case cases[] = {
      {"no update", "", 0600, From::Installed, "null", false, false},
      {"the new version has started", record, 0600, From::Staged, "null", true, false},
      {"the old version came back", record, 0600, From::Installed, R"({"failed_version":"1.0.9"})", false, false},
      {"the version recorded is this one", R"({"installed":"INSTALLED","staged":"STAGED","version":"v1.0.8"})", 0600,
       From::Installed, "null", false, false},
      {"a record that is not one", "{\"installed\":", 0600, From::Staged, "null", false, false},
      {"a record naming a file outside the install folder",
       R"({"installed":"INSTALLED","staged":"/tmp/elsewhere/.mervolant.update-Ab12Cd","version":"1.0.9"})", 0600,
       From::Staged, "null", false, false},
      {"a record naming a file not staged for it",
       R"({"installed":"INSTALLED","staged":"INSTALLED.old","version":"1.0.9"})", 0600, From::Staged, "null", false,
       false},
      {"a record others could have written", record, 0666, From::Staged, "null", false, false},
  };
  for (const auto& c : cases) {
    Terminal t(Lab::get().url("/status/204"));
    const std::string staged = t.exe_dir + "/.mervolant.update-Ab12Cd";
    update_test::write_file(staged, "the new program 1.0.9");
    const std::string leftover = t.exe_dir + "/.mervolant.update-Zz99Zz";
    update_test::write_file(leftover, "cut short");
    const std::string path = t.profile + "/" + update::kHandoverRecord;
    if (!c.record.empty()) {
      std::string text = update_test::replaced_all(c.record, "STAGED", staged);
      text = update_test::replaced_all(text, "INSTALLED", t.exe);
      update_test::write_file(path, text);
      ::chmod(path.c_str(), c.record_mode);
    }
    t.running_from = c.from == From::Staged ? staged : t.exe;
    EXPECT_EQ(reply_text(t.call("app_page_shown")), c.reply) << c.what;
    EXPECT_EQ(read_file(t.exe), c.installed_is_new ? "the new program 1.0.9" : "the running program 1.0.8") << c.what;
    EXPECT_EQ(::access(path.c_str(), F_OK) == 0, c.record_stays) << c.what;
    // Whatever was staged and is no longer anybody's is gone with the start.
    EXPECT_EQ(t.folder(), std::vector<std::string>{"mervolant"}) << c.what;
    EXPECT_EQ(reply_text(t.call("app_page_shown")), "null") << c.what << ": told once";
  }

  // The new version runs but cannot take the installed name: it says so and ends, so that the
  // watcher brings the installed one back, which then tells the clerk.
  Terminal t(Lab::get().url("/status/204"));
  const std::string gone = t.exe_dir + "/.mervolant.update-Gone00";
  update_test::write_file(t.profile + "/" + update::kHandoverRecord,
                          update_test::replaced_all(update_test::replaced_all(record, "STAGED", gone), "INSTALLED", t.exe));
  t.running_from = gone;
  auto quit = t.quit_asked.get_future();
  std::string said = reply_text(t.call("app_page_shown"));
  EXPECT_EQ(said.rfind("error: " + kInstallPrefix + "cannot put the new version in place of " + t.exe + ": ", 0), 0u)
      << said;
  EXPECT_EQ(quit.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  t.running_from = t.exe;
  EXPECT_EQ(reply_text(t.call("app_page_shown")), R"({"failed_version":"1.0.9"})");
}

// The page of the program that has just handed the terminal over reports its start late, while
// the install ends it: the record and the staged file are the next program's.
TEST(UpdateStart, AStartReportedAfterThisProgramsOwnHandoverLeavesItAlone) {
  Terminal t(Lab::get().url("/status/204"));
  const std::string staged = t.exe_dir + "/.mervolant.update-Ab12Cd";
  update_test::write_file(staged, "the new program 1.0.9");
  ASSERT_EQ(t.relaunch->request({t.exe, staged, "1.0.9"}, -1), "");
  const std::string path = t.profile + "/" + update::kHandoverRecord;
  ASSERT_EQ(::access(path.c_str(), F_OK), 0);
  EXPECT_EQ(reply_text(t.call("app_page_shown")), "null");
  EXPECT_EQ(::access(path.c_str(), F_OK), 0) << "the record stays for the next start";
  EXPECT_EQ(read_file(staged), "the new program 1.0.9") << "the staged file stays for the watcher";
}

TEST(UpdateInstall, ASecondInstallWhileOneDownloadsIsRefused) {
  Lab& lab = Lab::get();
  const std::string elf = update_test::fake_elf("slow");
  Published pub = publish("slow", elf, lab.sign(elf, "a", "version:1.0.9"), "1.0.9", "/stall/slow.bin");
  Terminal t(pub.manifest_url);
  auto first = std::async(std::launch::async, [&t] { return t.call("app_install_update"); });
  // The first install holds the lock once its download has started; the server logs that request.
  auto downloading = [&] { return read_file(lab.dir + "/requests.log").find("GET /stall/slow.bin") != std::string::npos; };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!downloading() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(downloading());
  EXPECT_EQ(t.call("app_install_update").error, update::kInstallRunning);
  EXPECT_NE(first.get().error.find("stopped sending"), std::string::npos);
  EXPECT_EQ(read_file(t.exe), "the running program 1.0.8");
}

}  // namespace

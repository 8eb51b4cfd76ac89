#pragma once
// A CUPS scheduler of the test's own (tests/support/cups-sandbox.sh), stopped when the object goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace print_test {

inline std::string sandbox_script() { return std::string(MERVOLANT_SOURCE_DIR) + "/tests/support/cups-sandbox.sh"; }

inline bool can_run_cupsd() {
  return geteuid() == 0 && std::filesystem::exists("/usr/sbin/cupsd") &&
         std::filesystem::exists("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd");
}

class CupsSandbox {
 public:
  CupsSandbox() {
    char tmpl[] = "/tmp/mervolant-cups-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    if (!run("start")) throw std::runtime_error("the sandbox scheduler did not start; see " + dir_ + "/log");
  }
  ~CupsSandbox() {
    run("stop");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  CupsSandbox(const CupsSandbox&) = delete;
  CupsSandbox& operator=(const CupsSandbox&) = delete;

  const std::string& dir() const { return dir_; }
  std::string socket() const { return dir_ + "/cups.sock"; }
  std::string pdf_dir(const std::string& queue) const { return dir_ + "/pdf/" + queue; }
  // A cups-pdf queue; `paper` "WxH" in mm makes a roll of that size its default paper.
  void add_pdf(const std::string& queue, const std::string& paper = "") {
    if (!run("add-pdf", queue + (paper.empty() ? "" : " " + paper)))
      throw std::runtime_error("the queue " + queue + " could not be added");
  }
  // A cups-pdf queue whose backend fails every job.
  void add_broken(const std::string& queue) {
    if (!run("add-broken", queue)) throw std::runtime_error("the queue " + queue + " could not be added");
  }
  // Any CUPS client command against this scheduler, e.g. "lpadmin -x Q2".
  bool client(const std::string& command) const {
    std::string cmd = "CUPS_SERVER='" + socket() + "' HOME='" + dir_ + "/home' " + command + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  void stop() { run("stop"); }

 private:
  bool run(const std::string& verb, const std::string& rest = "") const {
    std::string cmd = "'" + sandbox_script() + "' " + verb + " '" + dir_ + "' " + rest + " >/dev/null 2>>'" + dir_ + "/sandbox.err'";
    return std::system(cmd.c_str()) == 0;
  }
  std::string dir_;
};

}  // namespace print_test

#define REQUIRE_CUPSD()                                                              \
  do {                                                                               \
    if (!print_test::can_run_cupsd()) GTEST_SKIP() << "needs root, cupsd and cups-pdf"; \
  } while (0)

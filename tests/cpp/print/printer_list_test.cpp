// "list_printers" against a real scheduler of the test's own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "cups_sandbox.hpp"
#include "host/core/commands.hpp"
#include "print/cups_client.hpp"
#include "print/print_commands.hpp"
#include "print/print_text.hpp"

namespace {

using namespace std::chrono_literals;

// Both the connect limit and the answer limit are 2 s, ample for the sandbox scheduler.
print::CupsServer server_at(const std::string& address) {
  print::CupsServer s;
  s.address = address;
  s.connect_limit = 2000ms;
  s.answer_limit = 2000ms;
  return s;
}

// libcups reads HOME (for the user's instances) once per thread: list on a fresh one.
print::PrinterList list_on_new_thread(const print::CupsServer& s) {
  print::PrinterList out;
  // The lambda fills `out` by reference; join completes before `out` is returned.
  std::thread([&] { out = print::list_printers(s); }).join();
  return out;
}

TEST(PrinterList, NamesTheQueuesAndInstancesAsThePrintDialogDoes) {
  REQUIRE_CUPSD();
  print_test::CupsSandbox cups;
  auto server = server_at(cups.socket());
  // No queues is a successful empty list, unlike a stopped scheduler, which is an error.
  EXPECT_EQ(print::list_printers(server).names, std::vector<std::string>{}) << "no queues yet";
  EXPECT_TRUE(print::list_printers(server).ok);

  cups.add_pdf("ReceiptPDF");
  cups.add_pdf("Q2");
  // An instance with options of its own, kept in the user's lpoptions.
  ASSERT_TRUE(cups.client("lpoptions -p ReceiptPDF/two -o copies=2"));
  // Set before listing so the fresh thread's libcups finds the lpoptions file the client wrote
  // under the sandbox home, and with it the instance.
  setenv("HOME", (cups.dir() + "/home").c_str(), 1);
  auto list = list_on_new_thread(server);
  ASSERT_TRUE(list.ok) << list.error;
  // The instance follows its own queue in the names.
  EXPECT_EQ(list.names, (std::vector<std::string>{"Q2", "ReceiptPDF", "ReceiptPDF/two"}));

  // Once the queue is deleted, it vanishes from the next list.
  ASSERT_TRUE(cups.client("lpadmin -x Q2"));
  list = list_on_new_thread(server);
  EXPECT_EQ(list.names, (std::vector<std::string>{"ReceiptPDF", "ReceiptPDF/two"}));

  // The command gives the same names as a JSON list.
  host::CommandTable table;
  print::PrintService svc;
  svc.cups = server;
  print::add_commands(table, svc);
  host::CommandReply reply;
  // The command runs on a new thread too, so HOME is read afresh; the runner given to
  // handle_invoke calls each task inline, so `reply` is set before join returns.
  std::thread([&] {
    host::PageCall call{"list_printers", nlohmann::json::object(), "main",
                        host::PendingReply([&](host::CommandReply r) { reply = std::move(r); })};
    host::handle_invoke(table, call, {host::ApplicationHandle(), host::AppWindow("main")},
                        [](std::function<void()> task) { task(); });
  }).join();
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, nlohmann::json({"ReceiptPDF", "ReceiptPDF/two"}));
}

TEST(PrinterList, AStoppedSchedulerIsAnErrorNotAnEmptyList) {
  REQUIRE_CUPSD();
  print_test::CupsSandbox cups;
  cups.add_pdf("ReceiptPDF");
  auto server = server_at(cups.socket());
  ASSERT_TRUE(print::list_printers(server).ok);
  // After the scheduler stops, the list must fail with no names, never read as an empty success.
  cups.stop();
  auto list = print::list_printers(server);
  EXPECT_FALSE(list.ok);
  EXPECT_TRUE(list.names.empty());
  EXPECT_EQ(list.error.rfind(print::kSchedulerUnreachablePrefix, 0), 0u) << list.error;
}

TEST(PrinterList, AHungSchedulerIsAnErrorWithinTheBound) {
  // A socket that takes connections and never answers.
  char tmpl[] = "/tmp/mervolant-hung-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/cups.sock";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 8), 0);
  auto server = server_at(path);
  // With both limits at 500 ms, the expected error says 1 s, the two limits added up.
  server.connect_limit = 500ms;
  server.answer_limit = 500ms;
  auto t0 = std::chrono::steady_clock::now();
  auto list = print::list_printers_within(server);
  auto took = std::chrono::steady_clock::now() - t0;
  close(fd);
  std::filesystem::remove_all(tmpl);
  EXPECT_FALSE(list.ok);
  EXPECT_EQ(list.error, std::string(print::kSchedulerUnreachablePrefix) + "لم ترد خلال 1 ث");
  // one bound for the whole question, however many requests libcups makes
  EXPECT_GE(took, 1s);
  // The upper bound leaves some margin over 1 s yet stays below two full rounds of both limits.
  EXPECT_LT(took, 1900ms);
}

TEST(PrinterList, NamesWithInvalidUtf8AreCleanedBeforeTheyBecomeJson) {
  // Each invalid byte run becomes U+FFFD, so dump, which throws on invalid UTF-8 by default,
  // succeeds.
  auto arr = print::printer_names_json({"Receipt\xFF", "طابعة", "Q\xC3"});
  EXPECT_EQ(arr, nlohmann::json({"Receipt\uFFFD", "طابعة", "Q\uFFFD"}));
  EXPECT_NO_THROW(arr.dump());
}

}  // namespace

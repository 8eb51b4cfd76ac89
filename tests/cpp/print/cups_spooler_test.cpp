// The spooler against a real scheduler of the test's own, and against addresses that never
// answer: a printer is checked before anything is rendered, a job counts as printed only when the
// scheduler completes it, and a scheduler that does not answer fails every question within its
// limits with a text that names it.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cups_sandbox.hpp"
#include "print/cups_client.hpp"
#include "print/print_text.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

print::CupsServer server_at(const std::string& address, std::chrono::milliseconds limit = 2000ms) {
  print::CupsServer s;
  s.address = address;
  s.connect_limit = limit;
  s.answer_limit = limit;
  return s;
}

// A one-page PDF of 80 × 200 mm, as the engine writes it.
std::string write_page(const std::string& dir) {
  std::string path = dir + "/page.pdf";
  std::ofstream(path) << "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                         "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                         "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 227 567]>>endobj\n"
                         "trailer<</Root 1 0 R>>\n%%EOF\n";
  return path;
}

// The jobs of a queue that have not ended.
int active_jobs(const std::string& socket, const std::string& queue) {
  http_t* http = httpConnect2(socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
  if (!http) return -1;
  cups_job_t* jobs = nullptr;
  int n = cupsGetJobs2(http, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
  cupsFreeJobs(n, jobs);
  httpClose(http);
  return n;
}

TEST(CupsSpooler, ChecksThatTheQueueTakesJobsAndGivesItsPaper) {
  REQUIRE_CUPSD();
  print_test::CupsSandbox cups;
  cups.add_pdf("Roll58", "58x120");
  cups.add_pdf("Sheet");
  cups.add_pdf("Rejecting");
  cups.add_pdf("Paused");
  ASSERT_TRUE(cups.client("cupsreject Rejecting"));
  ASSERT_TRUE(cups.client("cupsdisable Paused"));
  print::CupsSpooler spooler(server_at(cups.socket()));
  struct Case {
    std::string printer;
    bool refused;
    double width_mm, height_mm;  // 0: no paper given
  } cases[] = {
      {"Roll58/two", false, 58, 120},  // an instance prints on its queue's paper
      {"Sheet", false, 210, 297},      // the driver's A4
      {"Rejecting", true, 0, 0},
      {"Paused", true, 0, 0},  // takes jobs, and would keep them
      {"NoSuchQueue", true, 0, 0},
  };
  for (const auto& c : cases) {
    std::string queue = c.printer.substr(0, c.printer.find('/'));
    print::PrinterCheck check = spooler.check(c.printer, queue, Clock::now() + 10s);
    EXPECT_EQ(check.refusal, c.refused ? std::optional(print::printer_unavailable_text(c.printer)) : std::nullopt)
        << c.printer;
    if (c.width_mm == 0) continue;
    ASSERT_TRUE(check.paper) << c.printer;
    EXPECT_NEAR(check.paper->width_mm, c.width_mm, 0.5) << c.printer;
    EXPECT_NEAR(check.paper->height_mm, c.height_mm, 0.5) << c.printer;
  }
}

TEST(CupsSpooler, AJobIsPrintedOnlyWhenTheSchedulerCompletesIt) {
  REQUIRE_CUPSD();
  print_test::CupsSandbox cups;
  cups.add_pdf("Receipt80", "80x200");
  cups.add_pdf("Holding");
  ASSERT_TRUE(cups.client("lpadmin -p Holding -o job-hold-until-default=indefinite"));
  cups.add_pdf("Paused");
  ASSERT_TRUE(cups.client("cupsdisable Paused"));  // stopped after the check: the job would wait there
  cups.add_broken("Broken");
  std::string page = write_page(cups.dir());
  print::CupsSpooler spooler(server_at(cups.socket()));
  struct Case {
    std::string queue;
    std::optional<std::string> error;
  } cases[] = {
      {"Receipt80", std::nullopt},
      {"Holding", print::kPrintFailedText},
      {"Paused", print::printer_unavailable_text("Paused")},
      {"Broken", print::kPrintFailedText},
  };
  for (const auto& c : cases) {
    auto deadline = Clock::now() + 30s;
    print::SubmittedJob job = spooler.submit(c.queue, c.queue, page, 2, deadline);
    ASSERT_FALSE(job.error) << c.queue << ": " << *job.error;
    std::optional<print::PrintOutcome> end = spooler.follow(c.queue, c.queue, job.id, deadline);
    ASSERT_TRUE(end) << c.queue << " did not end";
    EXPECT_EQ(end->error, c.error) << c.queue;
    // nothing of ours stays queued to come out after the clerk has retried or skipped
    EXPECT_EQ(active_jobs(cups.socket(), c.queue), 0) << c.queue;
  }
  auto pdfs = std::filesystem::directory_iterator(cups.pdf_dir("Receipt80"));
  EXPECT_NE(pdfs, std::filesystem::directory_iterator()) << "the completed job was written";
  // a queue that went away after the check
  print::SubmittedJob gone = spooler.submit("Gone/x", "Gone", page, 1, Clock::now() + 10s);
  EXPECT_EQ(gone.error, print::printer_unavailable_text("Gone/x"));
}

// A listening socket nobody serves: the kernel takes connections, nothing ever answers.
class SilentListener {
 public:
  // A unix socket: every connection is taken and left unanswered.
  static SilentListener unix_socket() {
    SilentListener l;
    char tmpl[] = "/tmp/mervolant-hung-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    l.dir_ = tmpl;
    l.address_ = l.dir_ + "/cups.sock";
    l.fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", l.address_.c_str());
    if (bind(l.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(l.fd_, 64) != 0)
      throw std::runtime_error("the unix listener failed");
    return l;
  }
  // A loopback TCP port whose accept queue is full: a connect is never completed.
  static SilentListener full_backlog() {
    SilentListener l;
    l.fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(l.fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(l.fd_, 0) != 0 ||
        getsockname(l.fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("the TCP listener failed");
    l.address_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // Fill the queue until a connect no longer completes.
    for (int i = 0; i < 16; ++i) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      l.fillers_.push_back(c);
      if (connect(c, reinterpret_cast<sockaddr*>(&addr), len) == 0) continue;
      pollfd p{c, POLLOUT, 0};
      if (poll(&p, 1, 200) == 0) return l;
    }
    throw std::runtime_error("the accept queue did not fill");
  }
  SilentListener(SilentListener&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)), fillers_(std::move(o.fillers_)), address_(o.address_), dir_(std::move(o.dir_)) {}
  ~SilentListener() {
    for (int c : fillers_) close(c);
    if (fd_ >= 0) close(fd_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  const std::string& address() const { return address_; }

 private:
  SilentListener() = default;
  int fd_ = -1;
  std::vector<int> fillers_;
  std::string address_;
  std::string dir_;
};

// A scheduler of a few lines on a unix socket that sends the head of each answer at once and its
// IPP body `lag` later, as a busy cupsd does (it writes the two apart when other work comes
// between). It answers what the spooler and the printer list ask: a printer "Slow" that is idle
// and takes jobs, job 7 that is completed.
class LaggingScheduler {
 public:
  explicit LaggingScheduler(std::chrono::milliseconds lag) : lag_(lag) {
    char tmpl[] = "/tmp/mervolant-lag-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    address_ = dir_ + "/cups.sock";
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", address_.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0)
      throw std::runtime_error("the unix listener failed");
    thread_ = std::thread([this] { serve(); });
  }
  ~LaggingScheduler() {
    stop_ = true;
    thread_.join();
    close(fd_);
    std::filesystem::remove_all(dir_);
  }
  const std::string& address() const { return address_; }
  int answered() const { return answered_; }

 private:
  struct Buffer {
    std::string bytes;
    size_t at = 0;
  };
  static ssize_t read_buffer(void* ctx, ipp_uchar_t* out, size_t n) {
    auto* b = static_cast<Buffer*>(ctx);
    n = std::min(n, b->bytes.size() - b->at);
    std::memcpy(out, b->bytes.data() + b->at, n);
    b->at += n;
    return static_cast<ssize_t>(n);
  }
  static ssize_t write_buffer(void* ctx, ipp_uchar_t* in, size_t n) {
    static_cast<Buffer*>(ctx)->bytes.append(reinterpret_cast<char*>(in), n);
    return static_cast<ssize_t>(n);
  }
  // The next `n` bytes of the connection, or false when it ended or the scheduler stops.
  bool take(int c, std::string& in, size_t n) {
    char buf[4096];
    while (in.size() < n) {
      pollfd p{c, POLLIN, 0};
      if (stop_) return false;
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t got = read(c, buf, sizeof buf);
      if (got <= 0) return false;
      in.append(buf, static_cast<size_t>(got));
    }
    return true;
  }
  std::string answer_to(const std::string& body) {
    Buffer b{body};
    ipp_t* request = ippNew();
    ippReadIO(&b, read_buffer, 1, nullptr, request);
    ipp_t* response = ippNewResponse(request);
    ippSetStatusCode(response, IPP_STATUS_OK);
    switch (ippGetOperation(request)) {
      case IPP_OP_GET_PRINTER_ATTRIBUTES:
      case IPP_OP_CUPS_GET_PRINTERS:
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, "Slow");
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported", nullptr,
                     "ipp://localhost/printers/Slow");
        ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-type", CUPS_PRINTER_LOCAL);
        ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
        ippAddBoolean(response, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
        break;
      case IPP_OP_PRINT_JOB:
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 7);
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_PENDING);
        break;
      case IPP_OP_GET_JOB_ATTRIBUTES:
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_COMPLETED);
        break;
      default: ippSetStatusCode(response, IPP_STATUS_ERROR_NOT_FOUND); break;
    }
    Buffer out;
    ippWriteIO(&out, write_buffer, 1, nullptr, response);
    ippDelete(request);
    ippDelete(response);
    return out.bytes;
  }
  void send_all(int c, const std::string& s) {
    for (size_t at = 0; at < s.size();) {
      ssize_t put = send(c, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (put <= 0) return;
      at += static_cast<size_t>(put);
    }
  }
  void serve_connection(int c) {
    std::string in;
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos)
        if (!take(c, in, in.size() + 1)) return;
      std::string head = in.substr(0, end + 4);
      in.erase(0, end + 4);
      std::string lower;
      for (char ch : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      auto at = lower.find("content-length:");
      size_t length = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 15, nullptr, 10);
      if (lower.find("expect: 100-continue") != std::string::npos) send_all(c, "HTTP/1.1 100 Continue\r\n\r\n");
      if (!take(c, in, length)) return;
      std::string body = answer_to(in.substr(0, length));
      in.erase(0, length);
      send_all(c, "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: application/ipp\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n");
      std::this_thread::sleep_for(lag_);
      send_all(c, body);
      ++answered_;
    }
  }
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      serve_connection(c);
      close(c);
    }
  }
  std::chrono::milliseconds lag_;
  int fd_ = -1;
  std::string dir_, address_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
};

// An answer is what the scheduler said, however its parts are spread over its limit: the body of
// an answer that comes a moment after its head is not a scheduler out of reach.
TEST(CupsSpooler, AnAnswerWhoseBodyComesAfterItsHeadIsAnAnswer) {
  LaggingScheduler cups(300ms);
  char tmpl[] = "/tmp/mervolant-page-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string page = write_page(tmpl);
  print::CupsServer server = server_at(cups.address());
  print::CupsSpooler spooler(server);
  auto deadline = Clock::now() + 30s;
  print::PrinterCheck check = spooler.check("Slow", "Slow", deadline);
  EXPECT_FALSE(check.refusal) << *check.refusal;
  print::SubmittedJob job = spooler.submit("Slow", "Slow", page, 1, deadline);
  EXPECT_EQ(job.id, 7) << job.error.value_or("");
  std::optional<print::PrintOutcome> end = spooler.follow("Slow", "Slow", 7, deadline);
  ASSERT_TRUE(end) << "the job did not end";
  EXPECT_EQ(end->error, std::nullopt) << *end->error;
  print::PrinterList list = print::list_printers(server);
  EXPECT_TRUE(list.ok) << list.error;
  EXPECT_EQ(list.names, std::vector<std::string>{"Slow"});
  EXPECT_GE(cups.answered(), 5) << "every question was answered late";
  std::filesystem::remove_all(tmpl);
}

TEST(CupsSpooler, ASchedulerThatDoesNotAnswerFailsEveryQuestionWithinItsLimits) {
  const std::string unreachable = print::kSchedulerUnreachablePrefix;
  std::vector<std::pair<const char*, SilentListener>> listeners;
  listeners.emplace_back("takes connections, never answers", SilentListener::unix_socket());
  listeners.emplace_back("accept queue full", SilentListener::full_backlog());
  char tmpl[] = "/tmp/mervolant-page-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string page = write_page(tmpl);
  for (const auto& [what, listener] : listeners) {
    auto server = server_at(listener.address(), 500ms);
    print::CupsSpooler spooler(server);
    auto within_limits = [&](auto&& ask) {
      auto t0 = Clock::now();
      std::string error = ask();
      auto took = Clock::now() - t0;
      EXPECT_EQ(error.rfind(unreachable, 0), 0u) << what << ": " << error;
      EXPECT_EQ(error.find("Success"), std::string::npos) << what << ": " << error;
      // one connect and one answer at most, never the print's whole wait
      EXPECT_LT(took, 3s) << what;
    };
    auto far = Clock::now() + 60s;
    within_limits([&] { return spooler.check("Receipt80", "Receipt80", far).refusal.value_or(""); });
    within_limits([&] { return spooler.submit("Receipt80", "Receipt80", page, 1, far).error.value_or(""); });
    within_limits([&] {
      auto end = spooler.follow("Receipt80", "Receipt80", 1, far);
      return end && end->error ? *end->error : std::string();
    });
    within_limits([&] { return print::list_printers(server).error; });
  }
  std::filesystem::remove_all(tmpl);
}

// A printer that never takes the job: its device is an address whose accept queue is full, so the
// job waits "processing" with the queue neither stopped nor refusing. Given up on at the deadline,
// it is cancelled: a retried receipt must not be followed later by this one.
TEST(CupsSpooler, AJobStillWaitingAtTheDeadlineIsCancelled) {
  REQUIRE_CUPSD();
  print_test::CupsSandbox cups;
  SilentListener device = SilentListener::full_backlog();
  cups.add_pdf("Stuck", "80x200");
  ASSERT_TRUE(cups.client("lpadmin -p Stuck -v socket://" + device.address()));
  std::string page = write_page(cups.dir());
  print::CupsSpooler spooler(server_at(cups.socket()));
  auto t0 = Clock::now();
  auto deadline = t0 + 4s;
  print::SubmittedJob job = spooler.submit("Stuck", "Stuck", page, 1, deadline);
  ASSERT_FALSE(job.error) << *job.error;
  std::optional<print::PrintOutcome> end = spooler.follow("Stuck", "Stuck", job.id, deadline);
  auto took = Clock::now() - t0;
  EXPECT_FALSE(end) << "the job ended: " << end->error.value_or("printed");
  EXPECT_LE(took, 4s + 200ms) << "the deadline holds, cancel included";
  EXPECT_EQ(active_jobs(cups.socket(), "Stuck"), 0) << "the job given up on is still queued";
}

}  // namespace

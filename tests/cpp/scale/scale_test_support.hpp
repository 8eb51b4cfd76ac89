#pragma once
// Shared by the scale tests: an event log that plays the page (events and command answers in the
// order they would reach it), calls through the command table, and loopback/pty helpers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/commands.hpp"
#include "scale/scale_commands.hpp"

namespace scale_test {

using namespace std::chrono_literals;

struct Entry {
  std::string kind;  // "scale-status", "scale-reading" or "reply"
  nlohmann::json payload;
};

// Copies share one log: readers and answers that outlive a test (one that failed early) write to
// it safely after the test's own copy is gone.
class PageLog {
 public:
  host::ApplicationHandle handle() {
    return host::ApplicationHandle(
        [in = in_](const std::string& e, std::string p) { add_to(*in, e, nlohmann::json::parse(p)); });
  }
  void add(std::string kind, nlohmann::json payload) { add_to(*in_, std::move(kind), std::move(payload)); }
  std::vector<Entry> entries() {
    std::lock_guard lock(in_->mu);
    return in_->entries;
  }
  // Waits, at most `bound`, until `pred` holds for the entries so far.
  bool wait_until(const std::function<bool(const std::vector<Entry>&)>& pred, std::chrono::milliseconds bound = 5000ms) {
    std::unique_lock lock(in_->mu);
    return in_->cv.wait_for(lock, bound, [&] { return pred(in_->entries); });
  }
  bool wait_count(const std::string& kind, std::size_t n, std::chrono::milliseconds bound = 5000ms) {
    return wait_until([&](const auto& es) { return count(es, kind) >= n; }, bound);
  }
  static std::size_t count(const std::vector<Entry>& es, const std::string& kind) {
    std::size_t n = 0;
    for (const auto& e : es) n += e.kind == kind;
    return n;
  }
  // The page's view of the connection after everything so far: a successful start's answer
  // says connected, every status says what it carries.
  bool page_thinks_connected() {
    bool connected = false;
    for (const auto& e : entries()) {
      if (e.kind == "reply" && e.payload.value("ok", false) && e.payload.value("cmd", "") == "scale_start") connected = true;
      if (e.kind == "scale-status") connected = e.payload["connected"].get<bool>();
    }
    return connected;
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Entry> entries;
  };
  static void add_to(Shared& in, std::string kind, nlohmann::json payload) {
    {
      std::lock_guard lock(in.mu);
      in.entries.push_back({std::move(kind), std::move(payload)});
    }
    in.cv.notify_all();
  }
  std::shared_ptr<Shared> in_ = std::make_shared<Shared>();
};

// Every line's events handed over at once on the reader's own thread, with no gap: the tests of
// the ports and the reader see each line as its own reading.
inline scale::PageDelivery every_line() { return scale::PageDelivery{{}, 0ms}; }

// A UI thread that runs what was posted only when the test says so: a busy main loop.
class HeldUi {
 public:
  scale::UiPoster poster() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mu_);
      posted_.push_back(std::move(fn));
    };
  }
  std::size_t waiting() {
    std::lock_guard lock(mu_);
    return posted_.size();
  }
  // Runs what is posted by now, and what that posts, in order.
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (posted_.empty()) return;
        fn = std::move(posted_.front());
        posted_.erase(posted_.begin());
      }
      fn();
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::function<void()>> posted_;
};

// Calls one command through the table as the page would; its answer lands in the log. Posting
// the answer takes a moment here, as on a busy UI thread, so that anything a command sets off
// before its answer is on its way shows up ahead of the answer.
inline host::CommandReply call(const host::CommandTable& table, PageLog& log, const std::string& name,
                               nlohmann::json args = nlohmann::json::object()) {
  auto result = std::make_shared<host::CommandReply>();
  host::PendingReply reply([log, result, name](host::CommandReply r) mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    *result = r;
    log.add("reply", {{"cmd", name}, {"ok", r.ok}, {"error", r.error}});
  });
  host::PageCall c{name, std::move(args), "main", std::move(reply)};
  host::CallContext ctx{log.handle(), host::AppWindow("main")};
  host::handle_invoke(table, c, ctx, [](std::function<void()> f) { f(); });
  return *result;
}

// Stops the running reader and waits, bounded, until every reader has let go: their events go to
// a log that the test is about to destroy.
inline void stop_and_drain(scale::ScaleState& state) {
  state.stop();
  std::vector<std::shared_ptr<scale::ReaderControl>> readers;
  {
    std::lock_guard lock(state.mu);
    readers = state.stopping;
  }
  for (auto& r : readers) r->wait_released(5000ms);
}

inline nlohmann::json tcp_config(const std::string& host, int port) {
  return {{"config", {{"connection", "tcp"}, {"host", host}, {"tcp_port", port}}}};
}
inline nlohmann::json serial_config(const std::string& port, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json c = {{"connection", "serial"}, {"port", port}};
  for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
  return {{"config", c}};
}

// A loopback listener on a free port.
struct Listener {
  int fd = -1;
  int port = 0;
  explicit Listener(int backlog = 8) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  // Accepts one client, waiting at most `bound`; -1 when none came.
  int accept_one(std::chrono::milliseconds bound = 5000ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(bound.count())) <= 0) return -1;
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

inline void write_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// A pty pair: the terminal opens `path`; the test writes to `master`. The test keeps its own
// descriptor of the device open so it stays in place across the terminal's opens and closes.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    char name[128] = {0};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  void close_master() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  ~Pty() {
    close_master();
    if (slave >= 0) ::close(slave);
  }
};

}  // namespace scale_test

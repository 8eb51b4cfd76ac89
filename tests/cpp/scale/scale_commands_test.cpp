// The scale commands against a recording platform: what reaches the system for each setting, the
// failure texts, and what a start or stop does to a running reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "host/core/outside_input.hpp"
#include "host/core/task_runtime.hpp"
#include "scale/scale_commands.hpp"
#include "scale_test_support.hpp"

namespace {

using namespace scale_test;
using nlohmann::json;

// A connection that gives nothing until told to stop; it counts its closes.
struct QuietConnection : scale::ScaleConnection {
  std::shared_ptr<std::atomic<int>> closed;
  explicit QuietConnection(std::shared_ptr<std::atomic<int>> c) : closed(std::move(c)) {}
  ~QuietConnection() override { ++*closed; }
  scale::ReadResult read(std::span<uint8_t>, int wake_fd, std::chrono::milliseconds limit) override {
    pollfd p{wake_fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(limit.count()));
    return {scale::ReadResult::TimedOut};
  }
};

// A connection that reads a stable line every 20 ms until told to stop.
struct ChattyConnection : scale::ScaleConnection {
  scale::ReadResult read(std::span<uint8_t> buf, int wake_fd, std::chrono::milliseconds) override {
    pollfd p{wake_fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) return {scale::ReadResult::Interrupted};
    const std::string line = "ST 5\r";
    std::copy(line.begin(), line.end(), buf.begin());
    return {scale::ReadResult::Data, line.size()};
  }
};

// A connection that ignores the stop: its read comes back only once the test lets it go.
struct StubbornConnection : scale::ScaleConnection {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    bool waiting = false;  // a read has begun
    bool wait_for_read() {
      std::unique_lock lock(mu);
      return cv.wait_for(lock, 5s, [this] { return waiting; });
    }
    void let_go() {
      {
        std::lock_guard lock(mu);
        open = true;
      }
      cv.notify_all();
    }
  };
  std::shared_ptr<Gate> gate;
  explicit StubbornConnection(std::shared_ptr<Gate> g) : gate(std::move(g)) {}
  scale::ReadResult read(std::span<uint8_t>, int, std::chrono::milliseconds) override {
    std::unique_lock lock(gate->mu);
    gate->waiting = true;
    gate->cv.notify_all();
    gate->cv.wait_for(lock, 30s, [this] { return gate->open; });
    return {scale::ReadResult::TimedOut};
  }
};

// Holds the first opening (a connect or a serial open) that asks, as a scale that does not answer
// holds a connect, until the test lets it go; never longer than `bound`.
struct HeldOpening {
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false;  // an opening waits here
  bool open = false;
  std::atomic<bool> used{false};  // read by openings before they hold
  std::chrono::milliseconds bound{2000};
  void hold() {
    std::unique_lock lock(mu);
    if (used) return;
    used = asked = true;
    cv.notify_all();
    cv.wait_for(lock, bound, [this] { return open; });
  }
  bool wait_asked() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [this] { return asked; });
  }
  void let_go() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

// The system as the commands see it. Openings and lookups run on threads the test does not join,
// which may still call it after a test that failed early has ended: they keep it alive.
struct FakeSystem : std::enable_shared_from_this<FakeSystem> {
  std::shared_ptr<HeldOpening> held;  // when set, the first opening waits on it
  bool hold_lookup = false;           // the name lookup, rather than the connect, is the one held
  std::shared_ptr<std::atomic<int>> held_closed = std::make_shared<std::atomic<int>>(0);  // what it gave, closed
  std::vector<std::string> opened_names;
  std::vector<scale::SerialSettings> opened_settings;
  std::vector<std::string> resolved;
  std::string open_error;         // when set, opening fails with it
  std::string resolve_error;      // when set, resolving fails with it
  bool resolve_timed_out = false;  // the system's resolver gave up on the name servers
  bool resolve_none = false;
  std::string connect_error;
  std::string timeout_error;
  std::vector<scale::SocketAddress> addresses;
  std::shared_ptr<std::atomic<int>> closed = std::make_shared<std::atomic<int>>(0);
  scale::Outcome<std::vector<std::string>> ports = scale::Outcome<std::vector<std::string>>::ok({});
  std::deque<scale::ConnectionPtr> prepared;  // handed out by the next opens, before quiet ones

  // The held lookup's answer; a connect to it gives the held connection.
  static constexpr const char* kHeldLookupAddress = "127.0.0.99";

  std::vector<std::string> connected_to() {
    std::lock_guard lock(mu_);
    return connected_to_;
  }

  scale::ScalePlatform platform() {
    scale::ScalePlatform p;
    auto self = shared_from_this();
    p.list_serial_ports = [self] { return self->ports; };
    p.open_serial_port = [self](const std::string& name, const scale::SerialSettings& s) {
      if (self->held && !self->held->used) {
        self->held->hold();
        return scale::Outcome<scale::ConnectionPtr>::ok(std::make_unique<QuietConnection>(self->held_closed));
      }
      self->opened_names.push_back(name);
      self->opened_settings.push_back(s);
      if (!self->open_error.empty()) return scale::Outcome<scale::ConnectionPtr>::fail(self->open_error);
      if (!self->prepared.empty()) {
        scale::ConnectionPtr next = std::move(self->prepared.front());
        self->prepared.pop_front();
        return scale::Outcome<scale::ConnectionPtr>::ok(std::move(next));
      }
      return scale::Outcome<scale::ConnectionPtr>::ok(std::make_unique<QuietConnection>(self->closed));
    };
    p.resolve_host_port = [self](const std::string& host, uint16_t port) {
      using R = scale::Outcome<std::vector<scale::SocketAddress>>;
      if (self->held && self->hold_lookup && !self->held->used) {
        self->held->hold();
        return R::ok({*scale::numeric_address(kHeldLookupAddress, port)});
      }
      {
        std::lock_guard lock(self->mu_);
        self->resolved.push_back(host + "|" + std::to_string(port));
      }
      if (!self->resolve_error.empty()) return R::fail(self->resolve_error);
      if (self->resolve_timed_out) return R::timeout("Temporary failure in name resolution");
      if (self->resolve_none) return R::ok({});
      if (!self->addresses.empty()) return R::ok(self->addresses);
      return R::ok({*scale::numeric_address("127.0.0.1", port)});
    };
    p.connect_with_timeout = [self](const scale::SocketAddress& a, std::chrono::milliseconds) {
      std::string to = scale::address_text(a);
      {
        std::lock_guard lock(self->mu_);
        self->connected_to_.push_back(to);
      }
      if (to.rfind(std::string(kHeldLookupAddress) + ":", 0) == 0) return scale::Outcome<int>::ok(-2);
      if (self->held && !self->held->used) {
        self->held->hold();
        return scale::Outcome<int>::ok(-2);
      }
      if (!self->connect_error.empty()) return scale::Outcome<int>::fail(self->connect_error);
      return scale::Outcome<int>::ok(::dup(0));
    };
    p.set_socket_read_timeout = [self](int, std::chrono::milliseconds) -> std::optional<std::string> {
      if (self->timeout_error.empty()) return std::nullopt;
      return self->timeout_error;
    };
    p.wrap_socket = [self](int fd) -> scale::ConnectionPtr {
      if (fd == -2) return std::make_unique<QuietConnection>(self->held_closed);
      ::close(fd);
      return std::make_unique<QuietConnection>(self->closed);
    };
    return p;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> connected_to_;
};

// What a test hands to threads it does not join (the fake system, the state, the page log) is
// shared with them, so a test that fails early fails alone. Its end lets held openings go and waits,
// bounded, for the readers to end.
struct Fixture {
  std::shared_ptr<FakeSystem> owned_sys = std::make_shared<FakeSystem>();
  FakeSystem& sys = *owned_sys;
  std::shared_ptr<scale::ScaleState> state = std::make_shared<scale::ScaleState>();
  host::CommandTable table;
  PageLog log;
  Fixture() { scale::add_commands(table, state, every_line(), sys.platform()); }
  ~Fixture() {
    if (sys.held) sys.held->let_go();
    stop_and_drain(*state);
  }
  host::CommandReply run(const std::string& name, json args = json::object()) { return call(table, log, name, std::move(args)); }
  std::shared_ptr<scale::ReaderControl> running() {
    std::lock_guard lock(state->mu);
    return state->stop_flag;
  }
};

TEST(ScaleStart, SerialSettingsReachingTheSystem) {
  struct Case {
    json extra;
    uint32_t baud;
    int data_bits;
    scale::Parity parity;
    int stop_bits;
  };
  using P = scale::Parity;
  for (const Case& c : std::vector<Case>{
           {json::object(), 9600, 8, P::None, 1},
           {{{"baud", 0}}, 0, 8, P::None, 1},
           {{{"baud", 19200}, {"data_bits", 7}, {"parity", "odd"}, {"stop_bits", 2}}, 19200, 7, P::Odd, 2},
           {{{"parity", "even"}}, 9600, 8, P::Even, 1},
           {{{"parity", "ODD"}, {"data_bits", 5}, {"stop_bits", 0}}, 9600, 8, P::None, 1},
           {{{"parity", " even"}, {"data_bits", 9}, {"stop_bits", 3}}, 9600, 8, P::None, 1},
       }) {
    Fixture f;
    ASSERT_TRUE(f.run("scale_start", serial_config("ttyUSB0", c.extra)).ok) << c.extra.dump();
    ASSERT_EQ(f.sys.opened_settings.size(), 1u);
    const auto& s = f.sys.opened_settings[0];
    EXPECT_EQ(s.baud, c.baud) << c.extra.dump();
    EXPECT_EQ(s.data_bits, c.data_bits) << c.extra.dump();
    EXPECT_EQ(s.parity, c.parity) << c.extra.dump();
    EXPECT_EQ(s.stop_bits, c.stop_bits) << c.extra.dump();
    f.run("scale_stop");
  }
}

TEST(ScaleStart, FailureTexts) {
  struct Case {
    json args;
    std::function<void(FakeSystem&)> setup;
    std::string reply;
    bool resolver_called;
  };
  auto none = [](FakeSystem&) {};
  const std::vector<Case> cases = {
      {{{"config", {{"connection", "TCP"}}}}, none, "اختر المنفذ التسلسلي للميزان من الإعدادات", false},
      {serial_config("\u00A0 \u3000"), none, "اختر المنفذ التسلسلي للميزان من الإعدادات", false},
      {serial_config("/dev/ttyUSB9"), [](FakeSystem& s) { s.open_error = "No such file or directory"; },
       "تعذر فتح المنفذ /dev/ttyUSB9 — غير موجود على الجهاز — تأكد من التوصيل والاسم", false},
      {{{"config", {{"connection", "tcp"}, {"host", "10.0.0.5"}}}}, none, "اكتب عنوان IP ورقم منفذ الميزان", false},
      {tcp_config("10.0.0.5", 0), none, "اكتب عنوان IP ورقم منفذ الميزان", false},
      {tcp_config("   ", 4001), none, "اكتب عنوان IP ورقم منفذ الميزان", false},
      {tcp_config("scale.example", 4001), [](FakeSystem& s) { s.resolve_error = "Name or service not known"; },
       "عنوان الميزان غير صالح: الاسم غير معروف", true},
      {tcp_config("scale.example", 4001), [](FakeSystem& s) { s.resolve_none = true; }, "عنوان الميزان غير صالح", true},
      {tcp_config("scale.example", 4001), [](FakeSystem& s) { s.resolve_timed_out = true; },
       "انتهت مهلة البحث عن اسم الميزان scale.example — لم يرد خادم الأسماء", true},
      {tcp_config("10.0.0.5", 4001), [](FakeSystem& s) { s.connect_error = "connection timed out"; },
       "تعذر الاتصال بالميزان 10.0.0.5:4001 — انتهت مهلة الاتصال", true},
      {tcp_config("::1", 4001), [](FakeSystem& s) { s.connect_error = "Connection refused (os error 111)"; },
       "تعذر الاتصال بالميزان ::1:4001 — رُفض الاتصال — لا يستقبل أحد على هذا العنوان والمنفذ", true},
      {tcp_config("10.0.0.5", 4001), [](FakeSystem& s) { s.timeout_error = "Bad file descriptor (os error 9)"; },
       "تعذر الاتصال بالميزان 10.0.0.5:4001 — خطأ داخلي في الاتصال", true},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.setup(f.sys);
    auto r = f.run("scale_start", c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    EXPECT_EQ(r.error, c.reply) << c.args.dump();
    EXPECT_EQ(!f.sys.resolved.empty(), c.resolver_called) << c.args.dump();
    EXPECT_EQ(f.running(), nullptr) << "no reader after a failed start";
    EXPECT_EQ(PageLog::count(f.log.entries(), "scale-status"), 0u) << "a failed start sends no event";
  }
}

// A name reaches the system as a C string: one holding a NUL would open another device than the
// one named, so a name holding any control character is refused before anything is opened or
// looked up. A name is taken as it is: a line end or a separator at its end is refused with it,
// and white space at its ends is refused rather than trimmed away.
TEST(ScaleStart, NamesWithControlCharactersNeverReachTheSystem) {
  using namespace std::string_literals;
  const std::string port_text = "اسم منفذ الميزان غير صالح: فيه حرف تحكم";
  const std::string host_text = "عنوان الميزان غير صالح: فيه حرف تحكم";
  const std::string port_space = "اسم منفذ الميزان غير صالح: في أوله أو آخره فراغ";
  const std::string host_space = "عنوان الميزان غير صالح: في أوله أو آخره فراغ";
  struct Case {
    json args;
    std::string reply;  // empty: opened
  };
  const std::vector<Case> cases = {
      {serial_config("ttyS0\0/../../etc/passwd"s), port_text},
      {serial_config("\0ttyS0"s), port_text},
      {serial_config("tty\nS0"), port_text},
      {serial_config("ttyS0\x1b[2J"), port_text},
      {serial_config("ttyS0\x7f"), port_text},
      {serial_config("ttyS0\u0085x"), port_text},
      {serial_config("ttyS0\u009b"), port_text},
      {serial_config("ttyS0\r\n"), port_text},
      {serial_config("ttyS0\n"), port_text},
      {serial_config("ttyS0\u0085"), port_text},
      {serial_config("ttyS0\u2028"), port_text},
      {serial_config("\u2029ttyS0"), port_text},
      {serial_config(" ttyS0"), port_space},
      {serial_config("ttyS0\u00A0"), port_space},
      {serial_config("ttyS0"), ""},
      {tcp_config("10.0.0.5\u2028", 4001), host_text},
      {tcp_config(" 10.0.0.5", 4001), host_space},
      {tcp_config("scale.example\u3000", 4001), host_space},
      {tcp_config("scale.example\0.evil.example"s, 4001), host_text},
      {tcp_config("10.0.0.5\r\nx", 4001), host_text},
      {tcp_config("10.0.0.5\t4001", 4001), host_text},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.run("scale_start", c.args);
    if (c.reply.empty()) {
      EXPECT_TRUE(r.ok) << c.args.dump() << ": " << r.error;
      EXPECT_EQ(f.sys.opened_names, std::vector<std::string>{"ttyS0"});
      continue;
    }
    EXPECT_EQ(r.error, c.reply) << c.args.dump();
    EXPECT_TRUE(f.sys.opened_names.empty()) << c.args.dump();
    EXPECT_TRUE(f.sys.resolved.empty()) << c.args.dump();
    EXPECT_EQ(f.running(), nullptr) << c.args.dump();
  }
}

// However long the name the page sent, a failure repeats only its first bytes.
TEST(ScaleStart, FailuresQuoteAShortPrefixOfTheName) {
  const std::string long_name = "/dev/" + std::string(60000, 'u');
  const std::string prefix = long_name.substr(0, host::kQuotedPrefixBytes) + "\xE2\x80\xA6";
  struct Case {
    json args;
    std::function<void(FakeSystem&)> setup;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {serial_config(long_name), [](FakeSystem& s) { s.open_error = "No such file or directory"; },
       "تعذر فتح المنفذ " + prefix + " — غير موجود على الجهاز — تأكد من التوصيل والاسم"},
      {tcp_config(long_name, 4001), [](FakeSystem& s) { s.resolve_timed_out = true; },
       "انتهت مهلة البحث عن اسم الميزان " + prefix + " — لم يرد خادم الأسماء"},
      {tcp_config(long_name, 4001), [](FakeSystem& s) { s.connect_error = "connection timed out"; },
       "تعذر الاتصال بالميزان " + prefix + ":4001 — انتهت مهلة الاتصال"},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.setup(f.sys);
    EXPECT_EQ(f.run("scale_start", c.args).error, c.reply);
  }
}

TEST(ScaleStart, OnlyTheFirstAddressIsTried) {
  Fixture f;
  f.sys.addresses = {*scale::numeric_address("127.0.0.2", 4001), *scale::numeric_address("127.0.0.3", 4001)};
  f.sys.connect_error = "Connection refused (os error 111)";
  auto r = f.run("scale_start", tcp_config("scale.example", 4001));
  EXPECT_EQ(r.error, "تعذر الاتصال بالميزان scale.example:4001 — رُفض الاتصال — لا يستقبل أحد على هذا العنوان والمنفذ");
  EXPECT_EQ(f.sys.connected_to(), std::vector<std::string>{"127.0.0.2:4001"});
}

TEST(ScaleStart, SocketClosedWhenItsReadLimitCannotBeSet) {
  Fixture f;
  f.sys.timeout_error = "Invalid argument (os error 22)";
  f.run("scale_start", tcp_config("10.0.0.5", 4001));
  EXPECT_EQ(f.sys.closed->load(), 1);
}

TEST(ScaleStart, ReplacingAndFailingStartsStopTheRunningReader) {
  Fixture f;
  ASSERT_TRUE(f.run("scale_start", serial_config("ttyS0")).ok);
  auto first = f.running();
  ASSERT_TRUE(first);
  // A config the framework refuses leaves the reader alone.
  auto bad = f.run("scale_start", {{"config", {{"connection", "serial"}, {"baud", "fast"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(first->stop_requested());
  EXPECT_EQ(f.running(), first);
  auto missing = f.run("scale_start", json::object());
  EXPECT_EQ(missing.error, "invalid args `config` for command `scale_start`: command scale_start missing required key config");
  EXPECT_FALSE(first->stop_requested());

  // A second start sets the first reader's flag before opening anything.
  f.sys.open_error = "Device or resource busy";
  auto failing = f.run("scale_start", serial_config("ttyS1"));
  EXPECT_EQ(failing.error, "تعذر فتح المنفذ ttyS1 — مشغول — مستخدم من برنامج آخر");
  EXPECT_TRUE(first->stop_requested());
  EXPECT_EQ(f.running(), nullptr);
  // The stopped reader reports its own end; the failed start started nothing.
  EXPECT_TRUE(f.log.wait_count("scale-status", 2));
  auto es = f.log.entries();
  std::erase_if(es, [](const Entry& e) { return e.kind != "scale-status"; });
  EXPECT_EQ(es.back().payload, json({{"connected", false}, {"error", nullptr}}));
  EXPECT_FALSE(f.log.page_thinks_connected());
}

TEST(ScaleStart, AReplacedReaderThatOutlivesTheReleaseWaitNeverMarksTheNewConnectionLost) {
  Fixture f;
  auto gate = std::make_shared<StubbornConnection::Gate>();
  f.sys.prepared.push_back(std::make_unique<StubbornConnection>(gate));
  ASSERT_TRUE(f.run("scale_start", serial_config("ttyUSB0")).ok);
  auto first = f.running();
  ASSERT_TRUE(gate->wait_for_read());
  // The second start waits for the first reader to let go of its port, in vain, and goes on.
  auto second = f.run("scale_start", serial_config("ttyUSB1"));
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_FALSE(first->wait_released(0ms)) << "the first reader still reads";
  gate->let_go();
  ASSERT_TRUE(first->wait_released(5000ms));

  EXPECT_TRUE(f.log.page_thinks_connected());
  auto es = f.log.entries();
  auto reply = std::find_if(es.rbegin(), es.rend(), [](const Entry& e) { return e.kind == "reply"; });
  for (auto it = es.rbegin(); it != reply; ++it)
    EXPECT_FALSE(it->kind == "scale-status" && !it->payload["connected"].get<bool>()) << it->payload.dump();
}

// Calls a command as the program does: a command that waits runs as a task of its own thread, and
// the calling thread (the UI thread) goes on. The answer lands in the log under `label`; each
// answer the call gets counts. Answers that come after the test shares what they write to.
struct AsyncCalls {
  struct Answers {
    std::mutex mu;
    std::map<std::string, int> count;
  };
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  void call(const host::CommandTable& table, PageLog log, const std::string& label, const std::string& name,
            json args = json::object()) {
    host::PendingReply reply([answers = answers, log, label](host::CommandReply r) mutable {
      {
        std::lock_guard lock(answers->mu);
        ++answers->count[label];
      }
      log.add("reply", {{"cmd", label}, {"ok", r.ok}, {"error", r.error}});
    });
    host::PageCall c{name, std::move(args), "main", std::move(reply)};
    host::CallContext ctx{log.handle(), host::AppWindow("main")};
    host::handle_invoke(table, c, ctx, [](std::function<void()> f) { host::spawn_command_task(std::move(f)); });
  }
  int count(const std::string& label) {
    std::lock_guard lock(answers->mu);
    return answers->count[label];
  }
};

std::optional<Entry> reply_of(PageLog& log, const std::string& label, std::chrono::milliseconds bound) {
  std::optional<Entry> got;
  log.wait_until([&](const std::vector<Entry>& es) {
    for (const auto& e : es)
      if (e.kind == "reply" && e.payload["cmd"] == label) got = e;
    return got.has_value();
  }, bound);
  return got;
}

TEST(ScaleStart, APendingConnectHoldsNoOtherCallAndAStopOrANewerStartWins) {
  // A connect to a scale that does not answer, a name lookup that hangs, or the opening of a port
  // that hangs, is held until the test lets it go; meanwhile the page's other calls answer, and a
  // stop or a newer start wins. A lookup that answers after its start was superseded connects to
  // nothing: the newer start alone reaches a scale.
  struct Case {
    const char* name;
    json held_config;
    std::optional<json> newer_config;  // else a stop
    bool hold_lookup;
    std::vector<std::string> connects;  // every connect made, in the end
  };
  const std::vector<Case> cases = {
      {"connect, then a stop", tcp_config("10.0.0.5", 4001), std::nullopt, false, {"127.0.0.1:4001"}},
      {"connect, then a newer start", tcp_config("10.0.0.5", 4001), serial_config("ttyS1"), false, {"127.0.0.1:4001"}},
      {"name lookup, then a stop", tcp_config("scale.example", 4001), std::nullopt, true, {}},
      {"name lookup, then a newer start", tcp_config("scale.example", 4001), tcp_config("scale-b.example", 4002), true,
       {"127.0.0.1:4002"}},
      {"serial open, then a stop", serial_config("ttyUSB0"), std::nullopt, false, {}},
      {"serial open, then a newer start", serial_config("ttyUSB0"), serial_config("ttyS1"), false, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.sys.held = std::make_shared<HeldOpening>();
    f.sys.hold_lookup = c.hold_lookup;
    const bool newer_start = c.newer_config.has_value();
    AsyncCalls calls;
    auto sent = std::chrono::steady_clock::now();
    calls.call(f.table, f.log, "held start", "scale_start", c.held_config);
    calls.call(f.table, f.log, "ports", "scale_list_ports");
    auto ports = reply_of(f.log, "ports", 5000ms);
    auto ports_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    ASSERT_TRUE(ports) << c.name;
    EXPECT_LT(ports_ms, 50ms) << c.name << ": the port list waited for the connect";
    ASSERT_TRUE(f.sys.held->wait_asked()) << c.name;

    if (newer_start) calls.call(f.table, f.log, "newer start", "scale_start", *c.newer_config);
    else calls.call(f.table, f.log, "stop", "scale_stop");
    auto held = reply_of(f.log, "held start", 1000ms);
    ASSERT_TRUE(held) << c.name << ": the superseded start answers before its connect ends";
    EXPECT_EQ(held->payload["error"], "أُلغي الاتصال بالميزان قبل أن يتم") << c.name;
    EXPECT_EQ(f.sys.held_closed->load(), 0) << c.name << ": still connecting";

    // The system comes back at last: what it opened is closed unread; a late lookup opens nothing.
    f.sys.held->let_go();
    if (c.hold_lookup) {
      std::this_thread::sleep_for(100ms);
    } else {
      for (int i = 0; i < 500 && f.sys.held_closed->load() == 0; ++i) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(f.sys.held_closed->load(), c.hold_lookup ? 0 : 1) << c.name << ": the superseded connection is closed";
    if (newer_start) {
      auto newer = reply_of(f.log, "newer start", 5000ms);
      ASSERT_TRUE(newer) << c.name;
      EXPECT_TRUE(newer->payload["ok"].get<bool>()) << c.name << newer->payload.dump();
      EXPECT_TRUE(f.log.wait_count("scale-status", 1)) << c.name;
    } else {
      EXPECT_TRUE(reply_of(f.log, "stop", 1000ms)) << c.name;
    }
    std::this_thread::sleep_for(100ms);
    // Nothing of the superseded connect reached the page: only the newer reader's first status.
    std::vector<json> statuses;
    for (const auto& e : f.log.entries())
      if (e.kind == "scale-status") statuses.push_back(e.payload);
    std::vector<json> want;
    if (newer_start) want.push_back({{"connected", true}, {"error", nullptr}});
    EXPECT_EQ(statuses, want) << c.name;
    EXPECT_EQ(f.log.page_thinks_connected(), newer_start) << c.name;
    EXPECT_EQ(f.sys.connected_to(), c.connects) << c.name;
    for (const char* label : {"held start", "ports", newer_start ? "newer start" : "stop"})
      EXPECT_EQ(calls.count(label), 1) << c.name << ": " << label << " answered once";
  }
}

TEST(ScaleStart, ANameLookupWithoutAnAnswerEndsAtItsLimit) {
  // The name server never answers: the start gives up at the lookup's limit, says why, and the
  // answer that comes later connects to nothing.
  Fixture f;
  f.sys.held = std::make_shared<HeldOpening>();
  f.sys.held->bound = 10s;  // longer than the lookup's limit, shorter than a hung test
  f.sys.hold_lookup = true;
  auto sent = std::chrono::steady_clock::now();
  auto r = f.run("scale_start", tcp_config("scale.example", 4001));
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  EXPECT_EQ(r.error, "انتهت مهلة البحث عن اسم الميزان scale.example — لم يرد خادم الأسماء");
  EXPECT_GE(waited, 4000ms);
  EXPECT_LT(waited, 5500ms) << "the start waited for the name server beyond the lookup's limit";
  f.sys.held->let_go();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(f.sys.connected_to(), std::vector<std::string>{});
  EXPECT_EQ(f.running(), nullptr);
}

TEST(ScaleStop, AfterASupersededConnectStopsTheNewerReader) {
  // The first start's connect hangs; a second start takes its place and reads. The first start's
  // end must leave the second start's record in place, or the stop reaches no reader.
  Fixture f;
  f.sys.held = std::make_shared<HeldOpening>();
  f.sys.prepared.push_back(std::make_unique<ChattyConnection>());
  AsyncCalls calls;
  calls.call(f.table, f.log, "held start", "scale_start", tcp_config("10.0.0.5", 4001));
  ASSERT_TRUE(f.sys.held->wait_asked());
  calls.call(f.table, f.log, "newer start", "scale_start", serial_config("ttyS1"));
  auto held = reply_of(f.log, "held start", 5000ms);
  auto newer = reply_of(f.log, "newer start", 5000ms);
  ASSERT_TRUE(held && newer);
  EXPECT_EQ(held->payload["error"], "أُلغي الاتصال بالميزان قبل أن يتم");
  ASSERT_TRUE(newer->payload["ok"].get<bool>()) << newer->payload.dump();
  ASSERT_TRUE(f.log.wait_count("scale-reading", 2));

  EXPECT_TRUE(f.run("scale_stop").ok);
  auto stopped = [](const std::vector<Entry>& es) {
    return !es.empty() && es.back().kind == "scale-status" && es.back().payload == json({{"connected", false}, {"error", nullptr}});
  };
  EXPECT_TRUE(f.log.wait_until([&](const auto& es) {
    std::vector<Entry> statuses;
    std::copy_if(es.begin(), es.end(), std::back_inserter(statuses), [](const Entry& e) { return e.kind == "scale-status"; });
    return stopped(statuses);
  }, 2000ms)) << "the newer reader reported no end";
  auto readings_at_stop = PageLog::count(f.log.entries(), "scale-reading");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(PageLog::count(f.log.entries(), "scale-reading"), readings_at_stop) << "readings go on after the stop";
  EXPECT_FALSE(f.log.page_thinks_connected());
}

TEST(ScaleStop, AlwaysAnswersNull) {
  Fixture f;
  EXPECT_TRUE(f.run("scale_stop").ok);
  EXPECT_TRUE(f.run("scale_stop", {{"ignored", 1}}).ok);
  ASSERT_TRUE(f.run("scale_start", serial_config("ttyS0")).ok);
  EXPECT_TRUE(f.run("scale_stop").ok);
  EXPECT_TRUE(f.run("scale_stop").ok);
  EXPECT_TRUE(f.log.wait_count("scale-status", 2));
  for (int i = 0; i < 200 && f.sys.closed->load() != 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(f.sys.closed->load(), 1);
}

TEST(ScaleStart, PoisonedLockRefusesAndClosesTheNewConnection) {
  Fixture f;
  f.state->poisoned = true;
  auto r = f.run("scale_start", serial_config("ttyS0"));
  EXPECT_EQ(r.error, "poisoned lock: another task failed inside");
  EXPECT_EQ(f.sys.closed->load(), 1);
  EXPECT_TRUE(f.run("scale_stop").ok);
}

TEST(ScaleListPorts, NamesInSystemOrderOrTheListingError) {
  Fixture f;
  f.sys.ports = scale::Outcome<std::vector<std::string>>::ok({"/dev/ttyUSB1", "/dev/ttyS0", "/dev/ttyUSB1"});
  auto r = f.run("scale_list_ports");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, json({"/dev/ttyUSB1", "/dev/ttyS0", "/dev/ttyUSB1"}));
  f.sys.ports = scale::Outcome<std::vector<std::string>>::ok({});
  EXPECT_EQ(f.run("scale_list_ports").value, json::array());
  f.sys.ports = scale::Outcome<std::vector<std::string>>::fail("Permission denied");
  EXPECT_EQ(f.run("scale_list_ports").error, "تعذر قراءة المنافذ التسلسلية: لا توجد صلاحية للوصول إليه");
}

TEST(ScaleListPorts, SystemListingAnswersAList) {
  auto listed = scale::system_platform().list_serial_ports();
  ASSERT_TRUE(listed.value) << listed.error;
  for (const auto& name : *listed.value) EXPECT_EQ(name.rfind("/dev/", 0), 0u) << name;
}

}  // namespace

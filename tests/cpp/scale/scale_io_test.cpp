// The scale commands on real descriptors: a pty pair standing in for a serial scale and loopback
// TCP listeners standing in for a network scale. Every wait is bounded.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "scale/scale_commands.hpp"
#include "scale/scale_connection.hpp"
#include "scale_test_support.hpp"

namespace {

using namespace scale_test;
using nlohmann::json;

// Bundles one ScaleState, a command table whose scale commands share that state, and a PageLog
// that records each reply and event in arrival order. readings() and statuses() filter that log by
// kind, so an index such as readings()[1] is the second reading the page saw.
struct Terminal {
  std::shared_ptr<scale::ScaleState> state = std::make_shared<scale::ScaleState>();
  host::CommandTable table;
  PageLog log;
  Terminal() { scale::add_commands(table, state, every_line(), scale::system_platform()); }
  // Runs stop_and_drain on the shared state in the destructor body, before the members (the log
  // first) are destroyed, so a test that fails midway does not leave a reader writing into a freed
  // log.
  ~Terminal() { stop_and_drain(*state); }
  host::CommandReply run(const std::string& name, json args = json::object()) { return call(table, log, name, std::move(args)); }
  // Bounded by PageLog::wait_count's own default wait; false means fewer than n readings arrived
  // in time.
  bool wait_readings(std::size_t n) { return log.wait_count("scale-reading", n); }
  std::vector<json> readings() {
    std::vector<json> out;
    for (const auto& e : log.entries())
      if (e.kind == "scale-reading") out.push_back(e.payload);
    return out;
  }
  std::vector<json> statuses() {
    std::vector<json> out;
    for (const auto& e : log.entries())
      if (e.kind == "scale-status") out.push_back(e.payload);
    return out;
  }
};

// Each case starts from a termios full of what a cooked line carries (hardware flow control,
// software flow control, CR translation, stripping, canonical mode, echo, signals, output
// processing). So the checks prove that apply_line_settings clears all of these, sets CLOCAL and
// CREAD, and takes size, parity and stop bits from the settings alone.
TEST(ScaleSerial, LineSettings) {
  using P = scale::Parity;
  struct Case {
    scale::SerialSettings s;
    speed_t speed;
    tcflag_t size;
    bool parenb, parodd, cstopb;
  };
  for (const Case& c : std::vector<Case>{
           {{9600, 8, P::None, 1}, B9600, CS8, false, false, false},
           {{19200, 7, P::Odd, 2}, B19200, CS7, true, true, true},
           {{115200, 8, P::Even, 1}, B115200, CS8, true, false, false},
           {{0, 8, P::None, 1}, B0, CS8, false, false, false},
       }) {
    termios t{};
    // CS5 and PARODD are preset so that the 8-bit, no-parity cases show those bits are cleared
    // rather than left over.
    t.c_cflag = CRTSCTS | PARODD | CS5;
    t.c_iflag = IXON | IXOFF | ICRNL | ISTRIP;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_oflag = OPOST;
    ASSERT_TRUE(scale::apply_line_settings(t, c.s)) << c.s.baud;
    EXPECT_EQ(::cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(bool(t.c_cflag & PARENB), c.parenb);
    EXPECT_EQ(bool(t.c_cflag & PARODD), c.parodd);
    EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.cstopb);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE((t.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP));
    EXPECT_FALSE(t.c_oflag & OPOST);
  }
  // 12345 matches no B-constant, so apply_line_settings returns false instead of picking a nearby
  // rate.
  termios t{};
  EXPECT_FALSE(scale::apply_line_settings(t, {12345, 8, P::None, 1})) << "a rate the system has no setting for";
}

// A pty keeps only some line settings (it forces eight data bits, no parity); what it keeps shows
// that the opened device got raw mode and the rate.
TEST(ScaleSerial, OpenedPtyIsRaw) {
  Pty pty;
  Terminal term;
  // Two stop bits are asked for but not checked, since a pty keeps only the rate and the raw-mode
  // flags.
  ASSERT_TRUE(term.run("scale_start", serial_config(pty.path, {{"baud", 19200}, {"stop_bits", 2}})).ok);
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
  EXPECT_EQ(::cfgetispeed(&t), B19200);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP));
  // The unsupported rate fails with the bad-setting message, which carries the port path.
  auto bad = term.run("scale_start", serial_config(pty.path, {{"baud", 12345}}));
  EXPECT_EQ(bad.error, "تعذر فتح المنفذ " + pty.path + " — قيمة غير مقبولة في الإعدادات");
}

TEST(ScaleSerial, BytesArriveUntouchedAndUnpluggingEndsTheReader) {
  Pty pty;
  Terminal term;
  ASSERT_TRUE(term.run("scale_start", serial_config(pty.path)).ok);
  // Bytes a cooked terminal would eat or change: ETX (its interrupt), XOFF, CR, 0xFF.
  write_all(pty.master, std::string("\x02ST,GS,+0012.345kg\x03" "1\x13" "5\r12\xFF.5\r"));
  // Three lines: the first is framed by STX/ETX, and the next two each end at a CR. The literal is
  // split as "1\x13" "5" because a C++ hex escape is greedy and "\x135" would be read as one
  // character.
  ASSERT_TRUE(term.wait_readings(3));
  auto r = term.readings();
  EXPECT_EQ(r[0], json({{"weight", 12.345}, {"stable", true}, {"raw", "ST,GS,+0012.345kg"}, {"unit", "kg"}}));
  EXPECT_EQ(r[1]["raw"], "1\x13" "5");
  // 0xFF is not valid UTF-8, so raw carries U+FFFD (EF BF BD) and the digit run stops there. The
  // weight is 12.0, not 12.5.
  EXPECT_EQ(r[2]["raw"], "12\xEF\xBF\xBD.5");
  EXPECT_EQ(r[2]["weight"], 12.0);

  // Closing the master side hangs up the slave. The reader then ends and posts a second status
  // with connected false and an error string.
  pty.close_master();
  ASSERT_TRUE(term.log.wait_count("scale-status", 2));
  auto last = term.statuses().back();
  EXPECT_FALSE(last["connected"].get<bool>());
  EXPECT_TRUE(last["error"].is_string()) << last.dump();
  EXPECT_FALSE(term.log.page_thinks_connected());
}

TEST(ScaleSerial, StopReleasesThePortAtOnceAndTheSamePortReopens) {
  Pty pty;
  Terminal term;
  ASSERT_TRUE(term.run("scale_start", serial_config(pty.path)).ok);
  ASSERT_TRUE(term.log.wait_count("scale-status", 1));
  // Stop and start again as the settings page does, back to back.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(term.run("scale_stop").ok);
    auto again = term.run("scale_start", serial_config(pty.path));
    ASSERT_TRUE(again.ok) << again.error;
  }
  write_all(pty.master, "7.5 ST\r");
  ASSERT_TRUE(term.wait_readings(1));
  // Only the reader started last reads: one reading, never split between readers.
  EXPECT_FALSE(term.log.wait_count("scale-reading", 2, 300ms));
  EXPECT_TRUE(term.log.page_thinks_connected());

  ASSERT_TRUE(term.run("scale_stop").ok);
  // Eight statuses: four starts (the first plus three in the loop) and four stops (three in the
  // loop plus this one), one status each.
  ASSERT_TRUE(term.log.wait_count("scale-status", 8, 2000ms));
  EXPECT_EQ(term.statuses().back(), json({{"connected", false}, {"error", nullptr}}));
  // The reader closes the port right after its last status.
  int fd = ::open(pty.path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  bool locked = false;
  // The flock retry loop runs at most 200 × 10 ms = 2 s. An exclusive non-blocking flock succeeds
  // only once no other open descriptor holds the lock on the port.
  for (int i = 0; i < 200 && !(locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(locked) << "the stopped reader still holds the port";
  ::close(fd);
}

TEST(ScaleSerial, PortHeldElsewhereOrNotASerialDevice) {
  Pty pty;
  int holder = ::open(pty.path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // This descriptor holds the exclusive lock first, so the start must refuse the port with the
  // in-use message instead of sharing it.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  Terminal term;
  EXPECT_EQ(term.run("scale_start", serial_config(pty.path)).error,
            "تعذر فتح المنفذ " + pty.path + " — مستخدم الآن من برنامج آخر");
  ::close(holder);

  char file_template[] = "/tmp/scale-not-a-port-XXXXXX";
  int file = ::mkstemp(file_template);
  ASSERT_GE(file, 0);
  ::close(file);
  struct Case {
    std::string name;
    std::string detail;
  };
  const std::string not_a_port = "ليس منفذاً تسلسلياً";
  const std::string missing = "غير موجود على الجهاز — تأكد من التوصيل والاسم";
  // A regular file, a directory and /dev/null each get the not-a-serial-port detail. A missing
  // absolute path and a bare name both get the missing detail, and each message repeats the name
  // as given.
  for (const Case& c : std::vector<Case>{{file_template, not_a_port},
                                         {"/tmp", not_a_port},
                                         {"/dev/null", not_a_port},
                                         {"/dev/ttyNoSuchScale", missing},
                                         {"ttyNoSuchScale", missing}}) {
    EXPECT_EQ(term.run("scale_start", serial_config(c.name)).error, "تعذر فتح المنفذ " + c.name + " — " + c.detail);
  }
  std::filesystem::remove(file_template);
  // None of the failed starts posted a status; each failure reached the page only through the
  // command's reply.
  EXPECT_TRUE(term.statuses().empty());
}

// Compares the four flag words, the input speed and every control character. The output speed is
// not compared.
bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         ::cfgetispeed(&a) == ::cfgetispeed(&b) && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// The port is let go with the line settings it had before the start: at the stop, when another
// start replaces the connection, and when the reader ends on an error.
TEST(ScaleSerial, ThePortsSettingsArePutBackWhenItIsLetGo) {
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  Terminal term;
  // Reads the slave's settings afresh on each call, so the polling loops below see changes the
  // reader makes on its own thread.
  auto settings = [&] {
    termios now{};
    EXPECT_EQ(::tcgetattr(pty.slave, &now), 0);
    return now;
  };
  ASSERT_TRUE(term.run("scale_start", serial_config(pty.path, {{"baud", 1200}})).ok);
  ASSERT_FALSE(same_settings(settings(), before)) << "the start sets raw mode and the rate";
  ASSERT_TRUE(term.run("scale_stop").ok);
  // Waits for the connected and disconnected statuses first. The settings may be put back only
  // after the last status, so they are then polled for up to 2 s.
  ASSERT_TRUE(term.log.wait_count("scale-status", 2, 2000ms));
  bool back = false;
  for (int i = 0; i < 200 && !(back = same_settings(settings(), before)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(back) << "after the stop";

  // replaced by a start on another port
  Pty other;
  ASSERT_TRUE(term.run("scale_start", serial_config(pty.path, {{"baud", 1200}})).ok);
  // The second start replaces the first connection. The first pty must get its settings back while
  // the other pty stays held, and the final stop releases the other pty.
  ASSERT_TRUE(term.run("scale_start", serial_config(other.path)).ok);
  for (int i = 0; i < 200 && !(back = same_settings(settings(), before)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(back) << "after another start replaced it";
  ASSERT_TRUE(term.run("scale_stop").ok);
}

// Someone's terminal is not a scale: a pty that another session holds as its controlling terminal
// is refused before anything reads it or changes its settings, and so are the console and the
// virtual terminals, by their device numbers.
TEST(ScaleSerial, ASessionsTerminalIsRefusedUntouched) {
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  // ready carries one byte once the child owns the pty as its terminal. The child then blocks
  // reading hold until the parent closes its write end. The child closes its own copy of hold[1]
  // first, or its read would never see end of file.
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  pid_t session = ::fork();
  ASSERT_GE(session, 0);
  if (session == 0) {
    // A login session of its own whose terminal is the pty, until the test lets it go.
    ::setsid();
    int tty = ::open(pty.path.c_str(), O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(1);
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    ::close(hold[1]);
    while (::read(hold[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(hold[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the session took the pty as its terminal";
  Terminal term;
  // The start is refused with the busy message, and the unchanged settings show the refusal came
  // before any tcsetattr.
  EXPECT_EQ(term.run("scale_start", serial_config(pty.path)).error,
            "تعذر فتح المنفذ " + pty.path + " — مشغول — مستخدم من برنامج آخر");
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(same_settings(after, before)) << "the session's terminal keeps its settings";
  ::close(hold[1]);
  int status = 0;
  ::waitpid(session, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(term.statuses().empty());
  // Once no session holds it, the pty is a port like any other.
  EXPECT_TRUE(term.run("scale_start", serial_config(pty.path)).ok);
  ASSERT_TRUE(term.run("scale_stop").ok);

  struct Device {
    unsigned major, minor;
    bool console;
  };
  // Expected results: 4:0, 4:1, 4:63, 5:0 to 5:2 and 2:0 count as consoles. 4:64, 4:65 and majors
  // 188, 166 and 136 do not.
  for (const Device& d : std::vector<Device>{{4, 0, true},   {4, 1, true},    {4, 63, true},  {5, 0, true},
                                             {5, 1, true},   {5, 2, true},    {2, 0, true},   {4, 64, false},
                                             {4, 65, false}, {188, 0, false}, {166, 0, false}, {136, 3, false}})
    EXPECT_EQ(scale::is_console_device(d.major, d.minor), d.console) << d.major << ":" << d.minor;
}

// controlling_terminal reads the tty field of a process stat line, counting fields after the last
// ") " so that a name holding ") " does not shift them. It decodes the field with the kernel's
// device encoding. For example, 34816 = 0x8800 gives major 136, minor 0. 1049600 = 0x100400 gives
// major 4 and minor 0x100 = 256 from the high bits. A field of 0 or too few fields gives nullopt.
TEST(ScaleSerial, TheControllingTerminalOfAProcessLine) {
  using T = std::optional<std::pair<unsigned, unsigned>>;
  struct Case {
    std::string line;
    T tty;
  };
  for (const Case& c : std::vector<Case>{
           {"1234 (bash) S 1000 1234 1234 34816 1234 4194560 ...", T({136, 0})},
           {"1234 (bash) S 1000 1234 1234 34819 1234 4194560", T({136, 3})},
           {"1 (systemd) S 0 1 1 0 -1 4194560", std::nullopt},
           {"77 (agetty) S 1 77 77 1025 77", T({4, 1})},
           {"9 (a) b (c)) S 1 9 9 34817 9", T({136, 1})},  // a name that holds ") "
           {"5 (big) S 1 5 5 1049600 5", T({4, 256})},     // a minor above 255
           {"garbage", std::nullopt},
           {"5 (x) S 1 5", std::nullopt},
       })
    EXPECT_EQ(scale::controlling_terminal(c.line), c.tty) << c.line;
}

TEST(ScaleTcp, ReadingsFromANumericAddressThenTheScaleCloses) {
  Listener scale_server;
  Terminal term;
  auto r = term.run("scale_start", tcp_config("127.0.0.1", scale_server.port));
  ASSERT_TRUE(r.ok) << r.error;
  int peer = scale_server.accept_one();
  ASSERT_GE(peer, 0);
  // The second line arrives in two writes with a yield between them. The framer keeps the partial
  // "US,GS,+0003." until "30kg\r\n" completes it, giving 3.3.
  write_all(peer, "ST,GS,+0003.25kg\r\nUS,GS,+0003.");
  std::this_thread::yield();
  write_all(peer, "30kg\r\n");
  ASSERT_TRUE(term.wait_readings(2));
  EXPECT_EQ(term.readings()[1]["weight"], 3.3);
  ::close(peer);
  // Closing the peer ends the reader with a disconnected status carrying the lost-connection
  // message.
  ASSERT_TRUE(term.log.wait_count("scale-status", 2));
  EXPECT_EQ(term.statuses().back(), json({{"connected", false}, {"error", "انقطع الاتصال بالميزان"}}));
  // The answer of the start reached the page before the reader's first event.
  auto es = term.log.entries();
  ASSERT_GE(es.size(), 2u);
  // The start's reply is logged before the reader's first status, so the page never sees an event
  // for a start it has not yet had answered.
  EXPECT_EQ(es[0].kind, "reply");
  EXPECT_EQ(es[1].kind, "scale-status");
}

TEST(ScaleTcp, AScaleThatHangsUpAtOnceLeavesThePageDisconnected) {
  // Each of the 20 rounds races the peer's immediate close against the reader's first status.
  // Whichever comes first, the page must end disconnected.
  for (int round = 0; round < 20; ++round) {
    Listener scale_server;
    // The accept and close run on their own thread, so the close happens as soon as the connection
    // is taken while the start is still returning.
    std::thread closer([&] {
      int peer = scale_server.accept_one();
      if (peer >= 0) ::close(peer);
    });
    Terminal term;
    ASSERT_TRUE(term.run("scale_start", tcp_config("127.0.0.1", scale_server.port)).ok);
    closer.join();
    ASSERT_TRUE(term.log.wait_count("scale-status", 2));
    EXPECT_FALSE(term.log.page_thinks_connected()) << "round " << round;
  }
}

TEST(ScaleTcp, StopOnASilentScaleClosesTheSocket) {
  Listener scale_server;
  Terminal term;
  ASSERT_TRUE(term.run("scale_start", tcp_config("127.0.0.1", scale_server.port)).ok);
  int peer = scale_server.accept_one();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(term.run("scale_stop").ok);
  pollfd p{peer, POLLIN, 0};
  // The socket is polled for up to 2 s. A read of 0 then means the terminal closed its end in
  // order, rather than leaving a silent socket open.
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  char c;
  EXPECT_EQ(::read(peer, &c, 1), 0) << "the terminal closed its end";
  ::close(peer);
  ASSERT_TRUE(term.log.wait_count("scale-status", 2));
  EXPECT_EQ(term.statuses().back(), json({{"connected", false}, {"error", nullptr}}));
}

TEST(ScaleTcp, ReplacedReaderNeverMarksTheNewConnectionLost) {
  for (int round = 0; round < 10; ++round) {
    Listener first, second;
    Terminal term;
    ASSERT_TRUE(term.run("scale_start", tcp_config("127.0.0.1", first.port)).ok);
    int a = first.accept_one();
    write_all(a, "1.5\r");
    ASSERT_TRUE(term.run("scale_start", tcp_config("127.0.0.1", second.port)).ok);
    int b = second.accept_one();
    write_all(b, "2.5\r");
    ASSERT_TRUE(term.log.wait_until([](const auto& es) {
      for (const auto& e : es)
        if (e.kind == "scale-reading" && e.payload["weight"] == 2.5) return true;
      return false;
    }));
    EXPECT_TRUE(term.log.page_thinks_connected()) << "round " << round;
    // Nothing the first reader sends comes after the second start's answer.
    auto es = term.log.entries();
    std::size_t second_reply = 0;
    int replies = 0;
    // Finds the log index of the second reply. Any disconnected status after it would be the
    // replaced reader reporting the new connection as lost.
    for (std::size_t i = 0; i < es.size(); ++i)
      if (es[i].kind == "reply" && ++replies == 2) second_reply = i;
    for (std::size_t i = second_reply + 1; i < es.size(); ++i)
      EXPECT_FALSE(es[i].kind == "scale-status" && !es[i].payload["connected"].get<bool>()) << "round " << round;
    ::close(a);
    ::close(b);
  }
}

TEST(ScaleTcp, RefusedAndUnansweredConnections) {
  int closed_port;
  {
    // The listener is destroyed at the end of this block, so its port has no listener and the
    // start gets connection refused.
    Listener gone;
    closed_port = gone.port;
  }
  Terminal term;
  EXPECT_EQ(term.run("scale_start", tcp_config("127.0.0.1", closed_port)).error,
            "تعذر الاتصال بالميزان 127.0.0.1:" + std::to_string(closed_port) + " — رُفض الاتصال — لا يستقبل أحد على هذا العنوان والمنفذ");

  // A listener whose queue is full never answers: the connect gives up at its bound.
  Listener full(0);
  std::vector<int> fillers;
  // Up to 16 fillers connect with a 300 ms bound, stopping at the first that fails. Once the queue
  // is full, the start's own connect can only time out.
  for (int i = 0; i < 16; ++i) {
    auto a = scale::numeric_address("127.0.0.1", static_cast<uint16_t>(full.port));
    auto c = scale::connect_socket(*a, 300ms);
    if (!c.value) break;
    fillers.push_back(*c.value);
  }
  auto started = std::chrono::steady_clock::now();
  auto r = term.run("scale_start", tcp_config("127.0.0.1", full.port));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.error, "تعذر الاتصال بالميزان 127.0.0.1:" + std::to_string(full.port) + " — انتهت مهلة الاتصال");
  // The start's connect bound lies between 3.9 s and 6 s, showing it gives up on its own limit
  // rather than the system's.
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 6000ms);
  for (int fd : fillers) ::close(fd);
}

TEST(ScaleTcp, NumericAddressesNeedNoLookup) {
  // IPv4, IPv6 and scoped link-local literals parse without any lookup. A host name and the empty
  // string give no address, so these go to name lookup instead.
  for (const char* text : {"127.0.0.1", "::1", "fe80::1%1"}) EXPECT_TRUE(scale::numeric_address(text, 4001)) << text;
  EXPECT_FALSE(scale::numeric_address("scale.local", 4001));
  EXPECT_FALSE(scale::numeric_address("", 4001));
}

}  // namespace

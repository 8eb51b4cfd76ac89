// scale-sim: a weighing scale for trying and testing the terminal without one. It offers its line
// either as a pseudo-terminal (a serial scale: the terminal opens the printed /dev/pts path) or as
// a TCP server on loopback (a network scale), and streams text lines the way scales do.
//
//   scale-sim --pty [--link PATH]            serial: prints "ready pty /dev/pts/N"
//   scale-sim --tcp [--port N]               network on 127.0.0.1: prints "ready tcp 127.0.0.1 PORT"
//
// Streaming on its own (a demo):
//   --weight KG      the load on the platter (default 12.5)
//   --unit kg|g      unit the scale prints (default kg)
//   --every MS       one line every MS milliseconds (default 250)
//   --settle N       N moving lines ("US", with noise) before the weight settles ("ST"); default 4
//   --noise KG       how far moving readings stray (default 0.05)
//   --burst N        N lines in one write per tick
//   --partial        each line written in two pieces, 20 ms apart
//   --pause-every N --pause MS   after every N lines, send nothing for MS milliseconds
//   --disconnect-after N         hang up after N lines
//   --format TEXT    printf form of a line, given the marker and the weight (default "%s,GS,%+09.3f%s")
//
// Driven from standard input (--control; the streaming above starts only with "stream"):
//   send TEXT        one line: TEXT then CR LF (\r \n \t \\ and \xHH are understood)
//   raw TEXT         the bytes of TEXT as they are, no terminator added
//   split TEXT       TEXT CR LF written in two pieces, 50 ms apart
//   burst N TEXT     N lines of TEXT in one write
//   stamp TEXT       like send; then prints "sent <CLOCK_MONOTONIC ns>" once the write returned
//   stream           start the streaming the options describe; "quiet" stops it
//   flood [N]        tcp only: lines of a changing weight, N a second or as fast as the terminal
//                    takes them (no N, or 0); "quiet" ends it after a whole line and prints
//                    "flooded <lines> <seconds>"
//   weight KG        change the load (the next lines move, then settle)
//   pause MS         write nothing for MS milliseconds
//   disconnect       hang up (pty: the device goes away; tcp: the connection closes)
//   probe N          pty only: N lines written and read back on the simulator's own end of the
//                    device (no terminal involved); prints "probe <p50 µs> <p99 µs>"
//   exit
// Each command is answered with "ok <command>" on standard output; "peer" is printed when a TCP
// client connects. Nothing but 127.0.0.1 is ever listened on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

namespace {

struct Options {
  bool pty = false, tcp = false, control = false, partial = false, stamp = false;
  std::string link;
  int port = 0;
  double weight = 12.5, noise = 0.05;
  std::string unit = "kg";
  int every_ms = 250, settle = 4, burst = 1, pause_every = 0, pause_ms = 0, disconnect_after = 0;
  std::string format = "%s,GS,%+09.3f%s";
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "scale-sim: %s\nusage: scale-sim --pty [--link PATH] | --tcp [--port N] [options]; see the source's head\n", why);
  std::exit(2);
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char c = s[++i];
    if (c == 'r') out.push_back('\r');
    else if (c == 'n') out.push_back('\n');
    else if (c == 't') out.push_back('\t');
    else if (c == 'x' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 2;
    } else out.push_back(c);
  }
  return out;
}

long long realtime_us() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

class Line {
 public:
  explicit Line(const Options& o) : o_(o) {}

  void open() {
    if (o_.pty) {
      char name[128] = {0};
      if (::openpty(&out_, &slave_, name, nullptr, nullptr) != 0) usage("no pseudo-terminal");
      termios t{};
      ::tcgetattr(slave_, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(slave_, TCSANOW, &t);
      path_ = name;
      if (!o_.link.empty()) {
        ::unlink(o_.link.c_str());
        if (::symlink(path_.c_str(), o_.link.c_str()) != 0) usage("cannot make the link");
      }
      std::printf("ready pty %s\n", path_.c_str());
    } else {
      listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(o_.port));
      if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0)
        usage(std::strerror(errno));
      socklen_t len = sizeof a;
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
      std::printf("ready tcp 127.0.0.1 %d\n", ntohs(a.sin_port));
    }
    std::fflush(stdout);
  }
  int listen_fd() const { return listen_; }
  // Writes lines on the master and times each until the simulator's own read of the device has it.
  std::string probe(int count) {
    if (!o_.pty || out_ < 0) return "probe unavailable";
    int fd = ::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string("probe failed: ") + std::strerror(errno);
    std::vector<long long> us;
    char buf[512];
    for (int i = 0; i < count; ++i) {
      std::string line = "ST,GS,+0012.500kg\r\n";
      long long t0 = now_ns();
      write(line);
      std::size_t got = 0;
      while (got < line.size()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      us.push_back((now_ns() - t0) / 1000);
    }
    ::close(fd);
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us.empty() ? -1 : us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
    return "probe " + std::to_string(at(0.5)) + " " + std::to_string(at(0.99));
  }
  void accept_peer() {
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (out_ >= 0) ::close(out_);
    out_ = fd;
    std::printf("peer\n");
    std::fflush(stdout);
  }
  bool write(const std::string& bytes) {
    if (out_ < 0) return false;
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = o_.pty ? ::write(out_, bytes.data() + off, bytes.size() - off)
                         : ::send(out_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (!o_.pty) hang_up();
        return false;
      }
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Writes what the peer takes now without waiting; returns how much (0 when none or no peer).
  std::size_t write_some(const std::string& bytes) {
    if (out_ < 0 || o_.pty || bytes.empty()) return 0;
    ssize_t n = ::send(out_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    if (n <= 0) {
      hang_up();
      return 0;
    }
    return static_cast<std::size_t>(n);
  }
  int out_fd() const { return out_; }
  void hang_up() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    if (o_.pty && slave_ >= 0) {
      ::close(slave_);
      slave_ = -1;
      if (!o_.link.empty()) ::unlink(o_.link.c_str());
    }
  }
  ~Line() {
    hang_up();
    if (listen_ >= 0) ::close(listen_);
  }

 private:
  const Options& o_;
  int out_ = -1, slave_ = -1, listen_ = -1;
  std::string path_;
};

class Stream {
 public:
  Stream(Options& o, Line& line) : o_(o), line_(line), rng_(std::random_device{}()) {}
  void set_weight(double w) {
    o_.weight = w;
    moving_left_ = o_.settle;
  }
  std::string next_line() {
    bool moving = moving_left_ > 0;
    if (moving) --moving_left_;
    std::uniform_real_distribution<double> d(-o_.noise, o_.noise);
    double w = o_.weight + (moving ? d(rng_) : 0.0);
    if (o_.unit == "g") w *= 1000;
    char buf[160];
    std::snprintf(buf, sizeof buf, o_.format.c_str(), moving ? "US" : "ST", w, o_.unit.c_str());
    std::string text = buf;
    if (o_.stamp) text += " #" + std::to_string(realtime_us());
    return text + "\r\n";
  }
  // One tick: returns false once the stream has hung up.
  bool tick() {
    std::string out;
    for (int i = 0; i < o_.burst; ++i) out += next_line();
    if (o_.partial) {
      std::size_t half = out.size() / 2;
      line_.write(out.substr(0, half));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      line_.write(out.substr(half));
    } else {
      line_.write(out);
    }
    sent_ += o_.burst;
    if (o_.disconnect_after > 0 && sent_ >= o_.disconnect_after) {
      line_.hang_up();
      return false;
    }
    if (o_.pause_every > 0 && sent_ % o_.pause_every == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(o_.pause_ms));
    return true;
  }

 private:
  Options& o_;
  Line& line_;
  std::mt19937 rng_;
  int moving_left_ = 0;
  long sent_ = 0;

 public:
  void begin() { moving_left_ = o_.settle; }
};

// Lines as fast as the peer reads them, or at a rate; always whole lines on the wire.
class Flood {
 public:
  explicit Flood(const Options& o) : o_(o) {}
  bool on() const { return on_; }
  void begin(long rate) {
    on_ = true;
    rate_ = rate;
    lines_ = 0;
    unsent_.clear();
    started_ = std::chrono::steady_clock::now();
  }
  // Writes what is due and what the peer takes of it now.
  void pump(Line& line) {
    if (unsent_.empty()) fill();
    unsent_.erase(0, line.write_some(unsent_));
  }
  // Milliseconds until the next lines are due (-1: as soon as the peer can take them).
  int wait_ms() const {
    if (rate_ == 0 || !unsent_.empty()) return -1;
    return 1;
  }
  // Ends after the line being written; prints what was sent.
  void end(Line& line) {
    while (!unsent_.empty() && line.out_fd() >= 0) {
      pollfd p{line.out_fd(), POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      unsent_.erase(0, line.write_some(unsent_));
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::printf("flooded %lld %.3f\n", lines_, s);
    on_ = false;
  }

 private:
  void fill() {
    long long due = 512;
    if (rate_ > 0) {
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
      due = std::min<long long>(static_cast<long long>(s * rate_) - lines_, 4096);
    }
    char buf[96];
    for (long long i = 0; i < due; ++i) {
      ++lines_;
      double w = 10 + static_cast<double>(lines_ % 1000) / 1000;
      int n = std::snprintf(buf, sizeof buf, "ST,GS,%+09.3f%s", w, o_.unit.c_str());
      unsent_.append(buf, static_cast<std::size_t>(n));
      if (o_.stamp) unsent_ += " #" + std::to_string(realtime_us());
      unsent_ += "\r\n";
    }
  }
  const Options& o_;
  bool on_ = false;
  long rate_ = 0;
  long long lines_ = 0;
  std::string unsent_;
  std::chrono::steady_clock::time_point started_;
};

void answer(const std::string& what) {
  std::printf("ok %s\n", what.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value for " + a).c_str());
      return argv[++i];
    };
    if (a == "--pty") o.pty = true;
    else if (a == "--tcp") o.tcp = true;
    else if (a == "--link") o.link = value();
    else if (a == "--port") o.port = std::atoi(value().c_str());
    else if (a == "--control") o.control = true;
    else if (a == "--weight") o.weight = std::atof(value().c_str());
    else if (a == "--unit") o.unit = value();
    else if (a == "--every") o.every_ms = std::atoi(value().c_str());
    else if (a == "--settle") o.settle = std::atoi(value().c_str());
    else if (a == "--noise") o.noise = std::atof(value().c_str());
    else if (a == "--burst") o.burst = std::max(1, std::atoi(value().c_str()));
    else if (a == "--partial") o.partial = true;
    else if (a == "--pause-every") o.pause_every = std::atoi(value().c_str());
    else if (a == "--pause") o.pause_ms = std::atoi(value().c_str());
    else if (a == "--disconnect-after") o.disconnect_after = std::atoi(value().c_str());
    else if (a == "--format") o.format = value();
    else if (a == "--stamp") o.stamp = true;
    else usage(("unknown option " + a).c_str());
  }
  if (o.pty == o.tcp) usage("choose one of --pty and --tcp");

  Line line(o);
  line.open();
  Flood flood(o);
  Stream stream(o, line);
  stream.begin();
  bool streaming = !o.control;
  bool input_open = o.control;
  std::string input;
  auto next_tick = std::chrono::steady_clock::now();

  for (;;) {
    pollfd fds[3];
    int n = 0;
    int stdin_slot = -1, listen_slot = -1, out_slot = -1;
    if (input_open) {
      fds[n] = {0, POLLIN, 0};
      stdin_slot = n++;
    }
    if (line.listen_fd() >= 0) {
      fds[n] = {line.listen_fd(), POLLIN, 0};
      listen_slot = n++;
    }
    int wait_ms = -1;
    if (streaming) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
    }
    if (flood.on() && line.out_fd() >= 0) {
      if (flood.wait_ms() < 0) {
        fds[n] = {line.out_fd(), POLLOUT, 0};
        out_slot = n++;
      } else {
        wait_ms = wait_ms < 0 ? flood.wait_ms() : std::min(wait_ms, flood.wait_ms());
      }
    }
    if (n == 0 && !streaming) return 0;
    int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0 && errno != EINTR) return 1;
    if (listen_slot >= 0 && (fds[listen_slot].revents & POLLIN)) line.accept_peer();
    if (flood.on() && (out_slot < 0 || (fds[out_slot].revents & (POLLOUT | POLLERR | POLLHUP)))) flood.pump(line);
    if (stdin_slot >= 0 && (fds[stdin_slot].revents & (POLLIN | POLLHUP))) {
      char buf[4096];
      ssize_t got = ::read(0, buf, sizeof buf);
      if (got <= 0) return 0;  // the driver went away: so does the scale
      input.append(buf, static_cast<std::size_t>(got));
      std::size_t nl;
      while ((nl = input.find('\n')) != std::string::npos) {
        std::string cmd = input.substr(0, nl);
        input.erase(0, nl + 1);
        std::string verb = cmd.substr(0, cmd.find(' '));
        std::string rest = cmd.size() > verb.size() ? cmd.substr(verb.size() + 1) : "";
        if (verb == "send") line.write(unescape(rest) + "\r\n");
        else if (verb == "raw") line.write(unescape(rest));
        else if (verb == "split") {
          std::string b = unescape(rest) + "\r\n";
          line.write(b.substr(0, b.size() / 2));
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          line.write(b.substr(b.size() / 2));
        } else if (verb == "burst") {
          std::size_t sp = rest.find(' ');
          int count = std::atoi(rest.substr(0, sp).c_str());
          std::string one = unescape(sp == std::string::npos ? "" : rest.substr(sp + 1)) + "\r\n";
          std::string all;
          for (int i = 0; i < count; ++i) all += one;
          line.write(all);
        } else if (verb == "stamp") {
          line.write(unescape(rest) + "\r\n");
          std::printf("sent %lld\n", now_ns());
        } else if (verb == "stream") {
          streaming = true;
          next_tick = std::chrono::steady_clock::now();
        } else if (verb == "flood") {
          flood.begin(std::atol(rest.c_str()));
        } else if (verb == "quiet") {
          streaming = false;
          if (flood.on()) flood.end(line);
        }
        else if (verb == "weight") stream.set_weight(std::atof(rest.c_str()));
        else if (verb == "pause") std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
        else if (verb == "disconnect") line.hang_up();
        else if (verb == "probe") {
          std::printf("%s\n", line.probe(std::max(1, std::atoi(rest.c_str()))).c_str());
        }
        else if (verb == "exit") {
          answer(verb);
          return 0;
        } else {
          std::printf("unknown %s\n", verb.c_str());
          std::fflush(stdout);
          continue;
        }
        answer(verb);
      }
    }
    if (streaming && std::chrono::steady_clock::now() >= next_tick) {
      if (!stream.tick()) streaming = false;
      next_tick += std::chrono::milliseconds(o.every_ms);
      if (next_tick < std::chrono::steady_clock::now()) next_tick = std::chrono::steady_clock::now();
    }
  }
}

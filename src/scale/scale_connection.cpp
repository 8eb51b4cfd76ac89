#include "scale/scale_connection.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <libserialport.h>
#include <netdb.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "scale/scale_text.hpp"

namespace scale {
namespace {

// Waits for bytes on `fd` or for the wake descriptor, at most `limit`.
// Returns Data when `fd` may be read now.
ReadResult wait_readable(int fd, int wake_fd, std::chrono::milliseconds limit) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  int n = ::poll(fds, wake_fd >= 0 ? 2 : 1, static_cast<int>(std::min(limit, kReadLimit).count()));
  if (n == 0) return {ReadResult::TimedOut};
  if (n < 0) {
    if (errno == EINTR) return {ReadResult::Interrupted};
    return {ReadResult::Failed, 0, os_error_text(errno)};
  }
  if (wake_fd >= 0 && (fds[1].revents & POLLIN) && !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    return {ReadResult::Interrupted};
  }
  return {ReadResult::Data};
}

ReadResult map_read(ssize_t got, int err) {
  if (got > 0) return {ReadResult::Data, static_cast<std::size_t>(got)};
  if (got == 0) return {ReadResult::EndOfStream};
  if (err == EAGAIN || err == EWOULDBLOCK) return {ReadResult::WouldBlock};
  if (err == EINTR) return {ReadResult::Interrupted};
  return {ReadResult::Failed, 0, os_error_text(err)};
}

class SerialConnection : public ScaleConnection {
 public:
  SerialConnection(int fd, const termios& before) : fd_(fd), before_(before) {}
  ~SerialConnection() override {
    // The port is let go as it was found: its line settings as before the start, not exclusive.
    ::tcsetattr(fd_, TCSANOW, &before_);
    ::ioctl(fd_, TIOCNXCL);  // a tty that others keep open must not stay exclusive after us
    ::close(fd_);            // also releases the lock
  }
  ReadResult read(std::span<uint8_t> buf, int wake_fd, std::chrono::milliseconds limit) override {
    ReadResult r = wait_readable(fd_, wake_fd, limit);
    if (r.kind != ReadResult::Data) return r;
    ssize_t got = ::read(fd_, buf.data(), buf.size());
    return map_read(got, errno);
  }

 private:
  int fd_;
  termios before_;
};

class TcpConnection : public ScaleConnection {
 public:
  explicit TcpConnection(int fd) : fd_(fd) {}
  ~TcpConnection() override { ::close(fd_); }
  ReadResult read(std::span<uint8_t> buf, int wake_fd, std::chrono::milliseconds limit) override {
    ReadResult r = wait_readable(fd_, wake_fd, limit);
    if (r.kind != ReadResult::Data) return r;
    ssize_t got = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    return map_read(got, errno);
  }

 private:
  int fd_;
};

bool speed_of(uint32_t baud, speed_t& out) {
  struct Rate {
    uint32_t baud;
    speed_t speed;
  };
  static const Rate rates[] = {{0, B0},           {50, B50},         {75, B75},         {110, B110},
                               {134, B134},       {150, B150},       {200, B200},       {300, B300},
                               {600, B600},       {1200, B1200},     {1800, B1800},     {2400, B2400},
                               {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                               {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
                               {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000}};
  for (const Rate& r : rates) {
    if (r.baud == baud) {
      out = r.speed;
      return true;
    }
  }
  return false;
}

// A plain name ("ttyUSB0") names the device of that name; a path is taken as it is.
std::string device_path(const std::string& name) { return name.front() == '/' ? name : "/dev/" + name; }

}  // namespace

bool apply_line_settings(termios& tio, const SerialSettings& s) {
  speed_t speed;
  if (!speed_of(s.baud, speed)) return false;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  tio.c_cflag |= CLOCAL | CREAD | (s.data_bits == 7 ? CS7 : CS8);
  if (s.parity != Parity::None) tio.c_cflag |= PARENB | (s.parity == Parity::Odd ? PARODD : 0);
  if (s.stop_bits == 2) tio.c_cflag |= CSTOPB;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  return ::cfsetispeed(&tio, speed) == 0 && ::cfsetospeed(&tio, speed) == 0;
}

Outcome<ConnectionPtr> open_serial_port(const std::string& name, const SerialSettings& s) {
  using R = Outcome<ConnectionPtr>;
  std::string path = device_path(name);
  // Only character devices are opened: a stored name must not make the terminal open a file, a
  // pipe or a socket.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return R::fail(system_message(errno));
  if (!S_ISCHR(st.st_mode)) return R::fail(system_message(ENOTTY));

  int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return R::fail(system_message(errno));
  auto fail_closing = [fd](int err) {
    ::close(fd);
    return R::fail(system_message(err));
  };
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return fail_closing(ENOTTY);

  // Someone's terminal is never read, nor its settings changed: the console or a virtual terminal
  // is no serial port, and a login session's terminal is in use by that session.
  unsigned major = ::major(st.st_rdev), minor = ::minor(st.st_rdev);
  if (is_console_device(major, minor)) return fail_closing(ENOTTY);
  if (is_session_terminal(major, minor)) return fail_closing(EBUSY);

  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return fail_closing(errno);
  const termios before = tio;
  // Exclusive use: TIOCEXCL keeps other users out, the lock keeps out root and this program's own
  // replaced readers, which TIOCEXCL does not.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail_closing(errno);
  (void)::ioctl(fd, TIOCEXCL);

  if (!apply_line_settings(tio, s)) {
    ::ioctl(fd, TIOCNXCL);
    return fail_closing(EINVAL);
  }
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    int err = errno;
    ::ioctl(fd, TIOCNXCL);
    return fail_closing(err);
  }
  // DTR and RTS held off where the device has modem lines; a pty has none and refuses the call.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd, TIOCMBIC, &lines);
  return R::ok(std::make_unique<SerialConnection>(fd, before));
}

bool is_console_device(unsigned major, unsigned minor) {
  return (major == 4 && minor < 64) || (major == 5 && minor <= 2) || major == 2;
}

std::optional<std::pair<unsigned, unsigned>> controlling_terminal(std::string_view line) {
  // "pid (name) state ppid pgrp session tty_nr ...": the name may hold anything, ")" too.
  std::size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  long long value = 0;
  for (int field = 0; field < 5; ++field) {  // state, ppid, pgrp, session, tty_nr
    std::size_t at = rest.find_first_not_of(' ');
    if (at == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(at);
    std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == 4) {
      std::string_view digits = rest.substr(0, end);
      if (digits.empty() || digits.size() > 12) return std::nullopt;
      bool negative = digits.front() == '-';
      if (negative) digits.remove_prefix(1);
      if (digits.empty()) return std::nullopt;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
      }
      if (negative) value = -value;
    }
    rest.remove_prefix(end);
  }
  if (value <= 0) return std::nullopt;  // 0: no controlling terminal
  // The kernel's encoding: minor in bits 0–7 and 20–31, major in bits 8–19.
  auto tty = static_cast<unsigned long long>(value);
  unsigned major = static_cast<unsigned>((tty >> 8) & 0xFFF);
  unsigned minor = static_cast<unsigned>((tty & 0xFF) | ((tty >> 12) & 0xFFF00));
  return std::make_pair(major, minor);
}

bool is_session_terminal(unsigned major, unsigned minor) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool held = false;
  char buf[1024];
  while (!held) {
    dirent* e = ::readdir(proc);
    if (!e) break;
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string path = std::string("/proc/") + e->d_name + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // gone meanwhile
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    auto tty = controlling_terminal(std::string_view(buf, static_cast<std::size_t>(n)));
    held = tty && tty->first == major && tty->second == minor;
  }
  ::closedir(proc);
  return held;
}

std::optional<SocketAddress> numeric_address(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res) return std::nullopt;
  SocketAddress a;
  std::memcpy(&a.storage, res->ai_addr, res->ai_addrlen);
  a.length = res->ai_addrlen;
  ::freeaddrinfo(res);
  return a;
}

namespace {

Outcome<std::vector<SocketAddress>> resolve_with_system(const std::string& host, uint16_t port) {
  using R = Outcome<std::vector<SocketAddress>>;
  if (auto a = numeric_address(host, port)) return R::ok({*a});
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc == EAI_SYSTEM) return R::fail(os_error_text(errno));
  // The resolver gave up waiting for the name servers (or they could not serve the name now):
  // that says nothing of whether the name exists.
  if (rc == EAI_AGAIN) return R::timeout(gai_strerror(rc));
  if (rc != 0) return R::fail(gai_strerror(rc));
  std::vector<SocketAddress> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    SocketAddress a;
    std::memcpy(&a.storage, p->ai_addr, p->ai_addrlen);
    a.length = p->ai_addrlen;
    out.push_back(a);
  }
  ::freeaddrinfo(res);
  return R::ok(std::move(out));
}

}  // namespace

Outcome<int> connect_socket(const SocketAddress& address, std::chrono::milliseconds limit) {
  using R = Outcome<int>;
  int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return R::fail(os_error_text(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) return R::ok(fd);
  if (errno != EINPROGRESS) {
    int err = errno;
    ::close(fd);
    return R::fail(os_error_text(err));
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::close(fd);
      return R::fail("connection timed out");
    }
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return R::fail(os_error_text(err));
    }
    if (n == 0) continue;  // the deadline check above ends the wait
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      ::close(fd);
      return R::fail(os_error_text(err));
    }
    return R::ok(fd);
  }
}

std::string address_text(const SocketAddress& a) {
  char buf[INET6_ADDRSTRLEN] = {0};
  std::string text;
  if (a.storage.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&a.storage);
    ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    text.append(buf).append(":").append(std::to_string(ntohs(in->sin_port)));
    return text;
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a.storage);
  ::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
  // Appended in order: GCC 12 takes a literal put in front of a temporary string for a copy that
  // may overlap itself (-Wrestrict) once it inlines the insertion.
  text.append("[").append(buf).append("]:").append(std::to_string(ntohs(in6->sin6_port)));
  return text;
}

ScalePlatform system_platform() {
  ScalePlatform p;
  p.list_serial_ports = []() -> Outcome<std::vector<std::string>> {
    using R = Outcome<std::vector<std::string>>;
    sp_port** ports = nullptr;
    sp_return rc = sp_list_ports(&ports);
    if (rc != SP_OK) {
      char* msg = rc == SP_ERR_FAIL ? sp_last_error_message() : nullptr;
      std::string text = msg ? trim_white_space_utf8(msg) : "the serial ports could not be listed";
      if (msg) sp_free_error_message(msg);
      return R::fail(text);
    }
    std::vector<std::string> names;
    for (sp_port** it = ports; *it; ++it) names.emplace_back(sp_get_port_name(*it));
    sp_free_port_list(ports);
    return R::ok(std::move(names));
  };
  p.open_serial_port = open_serial_port;
  p.resolve_host_port = resolve_with_system;
  p.connect_with_timeout = connect_socket;
  p.set_socket_read_timeout = [](int fd, std::chrono::milliseconds limit) -> std::optional<std::string> {
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return os_error_text(errno);
    return std::nullopt;
  };
  p.wrap_socket = [](int fd) -> ConnectionPtr { return std::make_unique<TcpConnection>(fd); };
  return p;
}

}  // namespace scale

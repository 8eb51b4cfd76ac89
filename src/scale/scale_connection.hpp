#pragma once
// An opened scale connection (a serial port or a connected TCP socket) behind one read, and the
// system operations that "scale_start" opens it with. Nothing is ever written to a scale.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>

namespace scale {

inline constexpr std::chrono::milliseconds kReadLimit{500};
inline constexpr std::chrono::milliseconds kConnectLimit{4000};
// The name lookup of a scale's host has a limit of its own, before the connect's. A name server
// that never answers would otherwise hold a start for as long as the system's resolver settings
// say (10 s by default).
inline constexpr std::chrono::milliseconds kLookupLimit{4000};

struct ReadResult {
  enum Kind { Data, EndOfStream, TimedOut, WouldBlock, Interrupted, Failed };
  Kind kind = TimedOut;
  std::size_t count = 0;  // Data
  std::string error;      // Failed: "<message> (os error N)"
};

class ScaleConnection {
 public:
  virtual ~ScaleConnection() = default;  // closes the port or socket
  // Waits at most `limit` (the read limit, or less) for bytes; a wait that ends without any is
  // TimedOut. `wake_fd` (or -1) ends the wait early as Interrupted.
  virtual ReadResult read(std::span<uint8_t> buf, int wake_fd, std::chrono::milliseconds limit) = 0;
};

enum class Parity { None, Odd, Even };

struct SerialSettings {
  uint32_t baud = 9600;
  int data_bits = 8;
  Parity parity = Parity::None;
  int stop_bits = 1;
};

// A socket address resolved from text.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Result of a system operation: the value, or the error text; `timed_out` when the failure is
// that no answer came in time.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::string error;
  bool timed_out = false;
  static Outcome ok(T v) { return {std::move(v), {}}; }
  static Outcome fail(std::string e) { return {std::nullopt, std::move(e)}; }
  static Outcome timeout(std::string e) { return {std::nullopt, std::move(e), true}; }
};

using ConnectionPtr = std::unique_ptr<ScaleConnection>;

// The system as "scale_start" sees it; tests replace parts of it.
struct ScalePlatform {
  std::function<Outcome<std::vector<std::string>>()> list_serial_ports;
  // Error: the system's message without the code.
  std::function<Outcome<ConnectionPtr>(const std::string& name, const SerialSettings&)> open_serial_port;
  // A numeric address yields itself without any lookup; other names go to the system's resolver,
  // which may take long: the start bounds the wait. A name server that did not answer is a
  // time-out.
  std::function<Outcome<std::vector<SocketAddress>>(const std::string& host, uint16_t port)> resolve_host_port;
  // Connects within the limit; the socket is kept by the returned connection.
  std::function<Outcome<int>(const SocketAddress&, std::chrono::milliseconds)> connect_with_timeout;
  std::function<std::optional<std::string>(int fd, std::chrono::milliseconds)> set_socket_read_timeout;
  std::function<ConnectionPtr(int fd)> wrap_socket;
};

ScalePlatform system_platform();

// A serial port is a device no one else uses as a terminal. Refused: the console, the virtual
// terminals and /dev/tty (/dev/tty0–63 are 4:0–63; /dev/tty, /dev/console and /dev/ptmx 5:0–2),
// and the master side of the old BSD ptys (major 2). Serial ports (4:64 on, USB and others) and
// the far end of a pty pair (/dev/pts/N) are not refused by their numbers.
bool is_console_device(unsigned major, unsigned minor);
// The controlling terminal named by a line of /proc/PID/stat (its seventh field, tty_nr), as the
// device's major and minor number; nothing when the process has none or the line is not one.
std::optional<std::pair<unsigned, unsigned>> controlling_terminal(std::string_view stat_line);
// Whether any process that this user can see has the device major:minor as its controlling
// terminal: it is a login session's terminal, whose keystrokes and settings are not the scale's.
bool is_session_terminal(unsigned major, unsigned minor);

// Pieces of the system platform, for tests that mix real and fake parts.
// Raw mode with the given line settings; false for a rate the system has no setting for.
bool apply_line_settings(termios& tio, const SerialSettings& settings);
Outcome<ConnectionPtr> open_serial_port(const std::string& name, const SerialSettings& settings);
// Only numeric addresses: empty when the text is not one.
std::optional<SocketAddress> numeric_address(const std::string& host, uint16_t port);
Outcome<int> connect_socket(const SocketAddress& address, std::chrono::milliseconds limit);
std::string address_text(const SocketAddress& address);

}  // namespace scale

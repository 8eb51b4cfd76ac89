#include "scale/scale_commands.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

#include "host/linux/system_error.hpp"
#include "host/core/outside_input.hpp"
#include "host/core/task_runtime.hpp"
#include "scale/scale_reader.hpp"
#include "scale/scale_text.hpp"

namespace scale {
namespace {

constexpr const char* kNoPortText = "اختر المنفذ التسلسلي للميزان من الإعدادات";
constexpr const char* kNoAddressText = "اكتب عنوان IP ورقم منفذ الميزان";
constexpr const char* kBadAddressText = "عنوان الميزان غير صالح";
// A name holding a control character never reaches the system: a NUL would cut it short there.
constexpr const char* kControlInAddressText = "عنوان الميزان غير صالح: فيه حرف تحكم";
constexpr const char* kControlInPortText = "اسم منفذ الميزان غير صالح: فيه حرف تحكم";
// A name is used as it is: white space at its ends is refused, not trimmed away.
constexpr const char* kSpaceInAddressText = "عنوان الميزان غير صالح: في أوله أو آخره فراغ";
constexpr const char* kSpaceInPortText = "اسم منفذ الميزان غير صالح: في أوله أو آخره فراغ";
constexpr const char* kPoisonedText = "poisoned lock: another task failed inside";
constexpr const char* kDash = " — ";

// How often a start that waits looks whether it has been superseded meanwhile.
constexpr std::chrono::milliseconds kSupersededCheck{10};

// A name server that did not answer says nothing of the address: it may well be right.
std::string lookup_timed_out_text(const std::string& host) {
  return "انتهت مهلة البحث عن اسم الميزان " + ::host::quoted_prefix(host) + kDash + "لم يرد خادم الأسماء";
}

using Addresses = Outcome<std::vector<SocketAddress>>;

// The system's name lookup runs on a thread of its own, since nothing bounds it from outside; the
// start waits for it at most kLookupLimit, and only while it is current. A lookup left behind
// ends when the system gives up on it, and its answer goes nowhere.
Addresses look_up(const std::shared_ptr<const ScalePlatform>& platform, const std::string& host, uint16_t port,
                  const ReaderControl& ticket) {
  std::shared_future<Addresses> answer =
      host::run_blocking_job<Addresses>([platform, host, port] { return platform->resolve_host_port(host, port); });
  auto deadline = std::chrono::steady_clock::now() + kLookupLimit;
  while (answer.wait_for(kSupersededCheck) != std::future_status::ready) {
    if (ticket.stop_requested()) return Addresses::fail(kSupersededText);
    if (std::chrono::steady_clock::now() >= deadline) return Addresses::timeout({});
  }
  return answer.get();
}

// Readers and starts that were told to stop may still hold their port or socket for one read; a
// start waits for them, within a bound, so the same port opens again right after a stop. A start
// superseded meanwhile stops waiting.
void wait_for_stopped_readers(ScaleState& state, const ReaderControl& self) {
  std::vector<std::shared_ptr<ReaderControl>> waiting;
  {
    std::lock_guard lock(state.mu);
    waiting = state.stopping;
  }
  auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
  for (auto& r : waiting) {
    while (!self.stop_requested()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0) || r->wait_released(std::min(left, kSupersededCheck))) break;
    }
  }
  std::lock_guard lock(state.mu);
  std::erase_if(state.stopping, [](const auto& r) { return r->wait_released(std::chrono::milliseconds(0)); });
}

// The system's part of a start (lookup, connect, or opening the port), on a thread of its own so
// that a superseded start can answer without waiting for it. What it opens after its start left
// is closed at once.
struct Opening {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;
  std::string error;
  ConnectionPtr connection;
};

using OpenWork = std::function<Outcome<ConnectionPtr>()>;

void run_opening(const std::shared_ptr<Opening>& opening, const OpenWork& work,
                 const std::shared_ptr<ReaderControl>& ticket, bool release_when_abandoned) {
  Outcome<ConnectionPtr> got = Outcome<ConnectionPtr>::fail("");
  try {
    got = work();
  } catch (const std::exception& e) {
    got = Outcome<ConnectionPtr>::fail(host::clerk_error("", e.what()));
  } catch (...) {
    got = Outcome<ConnectionPtr>::fail("the scale connection failed");
  }
  bool abandoned;
  {
    std::lock_guard lock(opening->mu);
    abandoned = opening->abandoned;
    if (!abandoned) {
      opening->done = true;
      opening->error = std::move(got.error);
      if (got.value) opening->connection = std::move(*got.value);
    }
  }
  if (!abandoned) return opening->cv.notify_all();
  got.value.reset();  // closes what came too late
  if (release_when_abandoned) ticket->mark_released();
}

// Waits for the opening unless the start is superseded first: false when it was left behind.
bool wait_for_opening(Opening& opening, const ReaderControl& ticket) {
  std::unique_lock lock(opening.mu);
  while (!opening.done) {
    if (ticket.stop_requested()) {
      opening.abandoned = true;
      return false;
    }
    opening.cv.wait_for(lock, kSupersededCheck);
  }
  return true;
}

// Holds a started connection until its thread takes it. If the thread never starts, the
// connection is closed and the record marked free, so no later start waits for it.
struct PendingReader {
  host::ApplicationHandle app;
  ConnectionPtr connection;
  std::shared_ptr<ReaderControl> control;
  PageDelivery delivery;
  ~PendingReader() {
    if (control) {
      connection.reset();
      control->mark_released();
    }
  }
};

// A start stopped or superseded between its answer and here starts no reader: nothing of it
// reaches the page.
void start_reader_thread(const std::shared_ptr<PendingReader>& pending) {
  if (!pending->control || pending->control->stop_requested()) return;
  try {
    std::thread t([app = pending->app, conn = std::move(pending->connection), control = pending->control,
                   delivery = pending->delivery]() mutable {
      read_scale_loop(std::move(app), std::move(conn), std::move(control), std::move(delivery));
    });
    pending->control.reset();
    t.detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
}

}  // namespace

std::string format_connect_error(const std::string& host, uint16_t port, const std::string& error) {
  return host::clerk_error("تعذر الاتصال بالميزان " + ::host::quoted_prefix(host) + ":" + std::to_string(port) + kDash, error);
}

Outcome<std::vector<std::string>> scale_list_ports(const ScalePlatform& platform) {
  auto listed = platform.list_serial_ports();
  if (!listed.value) return Outcome<std::vector<std::string>>::fail(host::clerk_error("تعذر قراءة المنافذ التسلسلية: ", listed.error));
  return listed;
}

void scale_stop(ScaleState& state) { state.stop(); }

StartOutcome scale_start(const host::ApplicationHandle& app, ScaleState& state, std::shared_ptr<ReaderControl> ticket,
                         const ScaleConfig& config, std::shared_ptr<const ScalePlatform> platform,
                         const PageDelivery& delivery) {
  // Until the reader takes it, the ticket is this start's: a start that ends without a reader
  // leaves the slot and marks its record free, once what it opened is closed (declared after).
  struct UntilHandedOver {
    ScaleState& state;
    const std::shared_ptr<ReaderControl>& ticket;
    bool handed_over = false;  // to the reader, or to an opening left behind
    ~UntilHandedOver() {
      if (handed_over) return;
      state.end_failed_start(ticket);
      ticket->mark_released();
    }
  } ends{state, ticket};
  ConnectionPtr connection;

  const bool tcp = config.connection == "tcp";
  OpenWork work;
  std::string failed_open_prefix;
  if (tcp) {
    std::string host = config.host.value_or("");
    uint16_t port = config.tcp_port.value_or(0);
    if (trim_white_space_utf8(host).empty() || port == 0) return {kNoAddressText, {}};
    switch (::host::name_fault(host)) {
      case ::host::NameFault::Control: return {kControlInAddressText, {}};
      case ::host::NameFault::EdgeSpace: return {kSpaceInAddressText, {}};
      case ::host::NameFault::None: break;
    }
    work = [platform, host, port, ticket]() -> Outcome<ConnectionPtr> {
      auto resolved = look_up(platform, host, port, *ticket);
      // A start superseded during its lookup connects nothing: the scale may take one client only.
      if (ticket->stop_requested()) return Outcome<ConnectionPtr>::fail(kSupersededText);
      if (resolved.timed_out) return Outcome<ConnectionPtr>::fail(lookup_timed_out_text(host));
      if (!resolved.value) return Outcome<ConnectionPtr>::fail(host::clerk_error(std::string(kBadAddressText) + ": ", resolved.error));
      if (resolved.value->empty()) return Outcome<ConnectionPtr>::fail(kBadAddressText);
      auto socket = platform->connect_with_timeout(resolved.value->front(), kConnectLimit);
      if (!socket.value) return Outcome<ConnectionPtr>::fail(format_connect_error(host, port, socket.error));
      ConnectionPtr c = platform->wrap_socket(*socket.value);
      if (auto err = platform->set_socket_read_timeout(*socket.value, kReadLimit))
        return Outcome<ConnectionPtr>::fail(format_connect_error(host, port, *err));
      return Outcome<ConnectionPtr>::ok(std::move(c));
    };
  } else {
    std::string name = config.port.value_or("");
    if (trim_white_space_utf8(name).empty()) return {kNoPortText, {}};
    switch (::host::name_fault(name)) {
      case ::host::NameFault::Control: return {kControlInPortText, {}};
      case ::host::NameFault::EdgeSpace: return {kSpaceInPortText, {}};
      case ::host::NameFault::None: break;
    }
    SerialSettings s;
    s.baud = config.baud.value_or(9600);
    s.data_bits = config.data_bits == 7 ? 7 : 8;
    s.parity = config.parity == "odd" ? Parity::Odd : config.parity == "even" ? Parity::Even : Parity::None;
    s.stop_bits = config.stop_bits == 2 ? 2 : 1;
    work = [platform, name, s]() -> Outcome<ConnectionPtr> {
      auto opened = platform->open_serial_port(name, s);
      if (!opened.value)
        return Outcome<ConnectionPtr>::fail(host::clerk_error("تعذر فتح المنفذ " + ::host::quoted_prefix(name) + kDash, opened.error));
      return opened;
    };
  }

  wait_for_stopped_readers(state, *ticket);
  if (ticket->stop_requested()) return {kSupersededText, {}};
  auto opening = std::make_shared<Opening>();
  // A serial port left behind may still be opening: its record stays held until the opening
  // returns. A socket still connecting holds nothing a next start needs.
  host::spawn_command_task([opening, work, ticket, serial = !tcp] { run_opening(opening, work, ticket, serial); });
  if (!wait_for_opening(*opening, *ticket)) {
    ends.handed_over = !tcp;
    return {kSupersededText, {}};
  }
  if (!opening->connection) return {opening->error, {}};
  connection = std::move(opening->connection);

  {
    std::lock_guard lock(state.mu);
    if (state.poisoned) return {kPoisonedText, {}};
    if (ticket->stop_requested()) return {kSupersededText, {}};
    // A reader still running after the wait has been replaced: its last status is about the old
    // connection and must not reach the page after this one's.
    for (auto& r : state.stopping) r->mark_replaced();
  }
  ends.handed_over = true;
  auto pending = std::make_shared<PendingReader>();
  pending->app = app;
  pending->connection = std::move(connection);
  pending->control = ticket;
  pending->delivery = delivery;
  return {{}, [pending] { start_reader_thread(pending); }};
}

void add_commands(host::CommandTable& table, std::shared_ptr<ScaleState> state, UiPoster post_to_ui) {
  add_commands(table, std::move(state), PageDelivery{std::move(post_to_ui)}, system_platform());
}

void add_commands(host::CommandTable& table, std::shared_ptr<ScaleState> state, PageDelivery delivery,
                  ScalePlatform platform) {
  auto shared_platform = std::make_shared<const ScalePlatform>(std::move(platform));
  table.add("scale_list_ports",
            {host::Runs::UiThread, [shared_platform](const host::PageCall&, const host::CallContext&) {
               auto listed = scale_list_ports(*shared_platform);
               if (!listed.value) return host::CommandReply::failure(listed.error);
               return host::CommandReply::success(nlohmann::json(*listed.value));
             }});
  table.add("scale_start", {host::Runs::UiThread, [state, shared_platform, delivery](const host::PageCall& call,
                                                                                      const host::CallContext& ctx) {
              // "app" and "state" come from the framework; "config" is the page's and may be refused,
              // in which case nothing is stopped or started. Otherwise the start takes its ticket
              // here, in the order of the page's calls, and waits for the system in a task.
              ScaleConfig config = deserialize_scale_config(call.args);
              std::shared_ptr<ReaderControl> ticket = state->begin_start();
              return host::CommandReply::in_task([app = ctx.app, state, ticket, config, shared_platform, delivery] {
                StartOutcome out = scale_start(app, *state, ticket, config, shared_platform, delivery);
                if (!out.ok()) return host::CommandReply::failure(out.error);
                host::CommandReply reply = host::CommandReply::success();
                reply.after_answer = std::move(out.begin_reading);
                return reply;
              });
            }});
  table.add("scale_stop", {host::Runs::UiThread, [state](const host::PageCall&, const host::CallContext&) {
                             scale_stop(*state);
                             return host::CommandReply::success();
                           }});
}

}  // namespace scale

#include "scale/scale_commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "scale/scale_reader.hpp"
#include "scale/scale_text.hpp"

namespace scale {
namespace {

constexpr const char* kNoPortText = "اختر المنفذ التسلسلي للميزان من الإعدادات";
constexpr const char* kNoAddressText = "اكتب عنوان IP ورقم منفذ الميزان";
constexpr const char* kBadAddressText = "عنوان الميزان غير صالح";
constexpr const char* kPoisonedText = "poisoned lock: another task failed inside";
constexpr const char* kDash = " — ";

// Readers that were told to stop may still hold their port or socket for one read; a start waits
// for them, within a bound, so the same port opens again right after a stop.
void wait_for_stopped_readers(ScaleState& state) {
  std::vector<std::shared_ptr<ReaderControl>> waiting;
  {
    std::lock_guard lock(state.mu);
    waiting = state.stopping;
  }
  auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
  for (auto& r : waiting) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    r->wait_released(std::max(left, std::chrono::milliseconds(0)));
  }
  std::lock_guard lock(state.mu);
  std::erase_if(state.stopping, [](const auto& r) { return r->wait_released(std::chrono::milliseconds(0)); });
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

void start_reader_thread(const std::shared_ptr<PendingReader>& pending) {
  if (!pending->control) return;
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
  return "تعذر الاتصال بالميزان " + host + ":" + std::to_string(port) + kDash + error;
}

Outcome<std::vector<std::string>> scale_list_ports(const ScalePlatform& platform) {
  auto listed = platform.list_serial_ports();
  if (!listed.value) return Outcome<std::vector<std::string>>::fail("تعذر قراءة المنافذ التسلسلية: " + listed.error);
  return listed;
}

void scale_stop(ScaleState& state) { state.stop(); }

StartOutcome scale_start(const host::ApplicationHandle& app, ScaleState& state, const ScaleConfig& config,
                         const ScalePlatform& platform, const PageDelivery& delivery) {
  state.stop();
  ConnectionPtr connection;
  if (config.connection == "tcp") {
    std::string host = trim_white_space_utf8(config.host.value_or(""));
    uint16_t port = config.tcp_port.value_or(0);
    if (host.empty() || port == 0) return {kNoAddressText, {}};
    wait_for_stopped_readers(state);
    auto resolved = platform.resolve_host_port(host, port);
    if (!resolved.value) return {std::string(kBadAddressText) + ": " + resolved.error, {}};
    if (resolved.value->empty()) return {kBadAddressText, {}};
    auto socket = platform.connect_with_timeout(resolved.value->front(), kConnectLimit);
    if (!socket.value) return {format_connect_error(host, port, socket.error), {}};
    connection = platform.wrap_socket(*socket.value);
    if (auto err = platform.set_socket_read_timeout(*socket.value, kReadLimit)) return {*err, {}};
  } else {
    std::string name = trim_white_space_utf8(config.port.value_or(""));
    if (name.empty()) return {kNoPortText, {}};
    SerialSettings s;
    s.baud = config.baud.value_or(9600);
    s.data_bits = config.data_bits == 7 ? 7 : 8;
    s.parity = config.parity == "odd" ? Parity::Odd : config.parity == "even" ? Parity::Even : Parity::None;
    s.stop_bits = config.stop_bits == 2 ? 2 : 1;
    wait_for_stopped_readers(state);
    auto opened = platform.open_serial_port(name, s);
    if (!opened.value) return {"تعذر فتح المنفذ " + name + kDash + opened.error, {}};
    connection = std::move(*opened.value);
  }

  auto control = std::make_shared<ReaderControl>();
  {
    std::lock_guard lock(state.mu);
    if (state.poisoned) return {kPoisonedText, {}};
    state.stop_flag = control;
    // A reader still running after the wait has been replaced: its last status is about the old
    // connection and must not reach the page after this one's.
    for (auto& r : state.stopping) r->mark_replaced();
  }
  auto pending = std::make_shared<PendingReader>();
  pending->app = app;
  pending->connection = std::move(connection);
  pending->control = control;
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
              // in which case nothing is stopped or started.
              ScaleConfig config = deserialize_scale_config(call.args);
              StartOutcome out = scale_start(ctx.app, *state, config, *shared_platform, delivery);
              if (!out.ok()) return host::CommandReply::failure(out.error);
              host::CommandReply reply = host::CommandReply::success();
              reply.after_answer = std::move(out.begin_reading);
              return reply;
            }});
  table.add("scale_stop", {host::Runs::UiThread, [state](const host::PageCall&, const host::CallContext&) {
                             scale_stop(*state);
                             return host::CommandReply::success();
                           }});
}

}  // namespace scale

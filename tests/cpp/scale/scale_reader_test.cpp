// The reader loop against a scripted connection: the events it sends, in order, for each way a
// connection can go, and that nothing leaves the thread.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "scale/scale_reader.hpp"
#include "scale_test_support.hpp"

namespace {

using namespace scale_test;
using nlohmann::json;
using scale::ReadResult;

// One scripted answer to a read. Its kind decides which other fields count: bytes only for Data,
// error only for Failed.
struct Step {
  ReadResult::Kind kind;
  std::string bytes;  // Data
  std::string error;  // Failed
  bool stop_during = false;  // the stop arrives while this read waits
};

// A connection that replays the steps in order and records the buffer size each read was offered.
// Once the steps run out, every further read reports end of stream, so a loop that keeps reading
// still ends.
struct ScriptedConnection : scale::ScaleConnection {
  std::deque<Step> steps;
  std::shared_ptr<scale::ReaderControl> control;
  std::vector<std::size_t>* asked;
  ScriptedConnection(std::deque<Step> s, std::shared_ptr<scale::ReaderControl> c, std::vector<std::size_t>* a)
      : steps(std::move(s)), control(std::move(c)), asked(a) {}
  ReadResult read(std::span<uint8_t> buf, int, std::chrono::milliseconds) override {
    asked->push_back(buf.size());
    if (steps.empty()) return {ReadResult::EndOfStream};
    Step st = steps.front();
    steps.pop_front();
    // The stop is requested before this read's result is returned, so the loop gets the result of
    // a read that was under way when the stop came.
    if (st.stop_during) control->request_stop();
    if (st.kind == ReadResult::Data) {
      // There is no bounds check. A step's bytes must fit in the buffer the loop offers, which the
      // tests expect to be 256 bytes; the 37-byte chunks below stay within it.
      std::copy(st.bytes.begin(), st.bytes.end(), buf.begin());
      return {ReadResult::Data, st.bytes.size()};
    }
    return {st.kind, 0, st.error};
  }
};

// Runs the loop to its end on the calling thread and returns what the page received, each event as
// a one-key object mapping kind to payload. With stop_first the stop is already requested before
// the first read. A handle passed in replaces the log's handle, and the returned list is then
// empty.
std::vector<json> run_script(std::deque<Step> steps, bool stop_first = false, std::vector<std::size_t>* asked_out = nullptr,
                             host::ApplicationHandle* handle = nullptr) {
  PageLog log;
  std::vector<std::size_t> asked;
  auto control = std::make_shared<scale::ReaderControl>();
  if (stop_first) control->request_stop();
  auto conn = std::make_unique<ScriptedConnection>(std::move(steps), control, &asked);
  scale::read_scale_loop(handle ? *handle : log.handle(), std::move(conn), control, every_line());
  // A zero wait: by the time the loop has returned, it must already have released its control, or
  // the check fails.
  EXPECT_TRUE(control->wait_released(0ms));
  if (asked_out) *asked_out = asked;
  std::vector<json> out;
  for (const auto& e : log.entries()) out.push_back({{e.kind, e.payload}});
  return out;
}

json status(bool connected, json error = nullptr) { return {{"scale-status", {{"connected", connected}, {"error", error}}}}; }
// In the cases below, stable is null for a raw line with no marker, true for one with "ST" and
// false for one with "US".
json reading(double w, json stable, std::string raw) {
  return {{"scale-reading", {{"weight", w}, {"stable", stable}, {"raw", raw}}}};
}

TEST(ScaleReader, EventsForEachEnding) {
  using K = ReadResult::Kind;
  struct Case {
    const char* name;
    std::deque<Step> steps;
    bool stop_first;
    std::vector<json> events;
  };
  // Every case starts with a status saying connected and ends with one saying disconnected. That
  // last status carries an error only where the connection ended with no stop requested. In the
  // quiet-reads case, "1" and "2 ST" join into the one line "12 ST" across the WouldBlock,
  // Interrupted and TimedOut reads.
  const std::vector<Case> cases = {
      {"stopped before the first read", {}, true, {status(true), status(false)}},
      {"scale closes after a line", {{K::Data, "12.5\r"}, {K::EndOfStream}}, false,
       {status(true), reading(12.5, nullptr, "12.5"), status(false, "انقطع الاتصال بالميزان")}},
      {"an unfinished line is discarded", {{K::Data, "12.5"}, {K::EndOfStream}}, false,
       {status(true), status(false, "انقطع الاتصال بالميزان")}},
      {"quiet reads keep the line; a stop ends it cleanly",
       {{K::Data, "1"}, {K::WouldBlock}, {K::Interrupted}, {K::TimedOut}, {K::Data, "2 ST\r"}, {K::TimedOut, "", "", true}},
       false, {status(true), reading(12, true, "12 ST"), status(false)}},
      {"bytes read while stopping are still framed",
       {{K::Data, "1\r2\r", "", true}}, false, {status(true), reading(1, nullptr, "1"), reading(2, nullptr, "2"), status(false)}},
      {"a failure after the stop reports no error", {{K::Failed, "", "Input/output error (os error 5)", true}}, false,
       {status(true), status(false)}},
      {"end of stream after the stop reports no error", {{K::EndOfStream, "", "", true}}, false,
       {status(true), status(false)}},
      {"a read failure names itself", {{K::Data, "US 3\r"}, {K::Failed, "", "Connection reset by peer (os error 104)"}},
       false, {status(true), reading(3, false, "US 3"), status(false, "قطع الطرف الآخر الاتصال")}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> asked;
    auto got = run_script(c.steps, c.stop_first, &asked);
    EXPECT_EQ(json(got), json(c.events)) << c.name;
    // A stop before the loop starts still yields both statuses, but no read is made.
    if (c.stop_first) {
      EXPECT_TRUE(asked.empty()) << c.name;
    }
    // Every read is offered the same 256-byte buffer.
    for (auto n : asked) EXPECT_EQ(n, 256u) << c.name;
  }
}

TEST(ScaleReader, LongChunkFramesAsOneStream) {
  using K = ReadResult::Kind;
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "ST " + std::to_string(i) + ".5 kg\r\n";
  // Split at odd places across reads, as a serial line delivers it.
  std::deque<Step> steps;
  // The 37-byte chunks cut lines at shifting points. For example, "ST 0.5 kg\r\n" is 11 bytes, so
  // the first chunk ends 4 bytes into the fourth line.
  for (std::size_t i = 0; i < lines.size(); i += 37) steps.push_back({K::Data, lines.substr(i, 37)});
  steps.push_back({K::EndOfStream});
  auto got = run_script(steps);
  // The count is 30 readings plus the opening and closing statuses, so the "\n" after each "\r"
  // yields no extra reading.
  ASSERT_EQ(got.size(), 32u);
  // Index 0 is the opening status, so the readings start at index 1.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(got[1 + i]["scale-reading"]["weight"], i + 0.5);
}

TEST(ScaleReader, FailingPageDeliveryNeverEndsTheThread) {
  using K = ReadResult::Kind;
  int calls = 0;
  // This delivery throws on every event; the loop must carry on and still attempt each later
  // event.
  host::ApplicationHandle throwing([&calls](const std::string&, std::string) {
    ++calls;
    throw std::runtime_error("the page is gone");
  });
  run_script({{K::Data, "1\r2\r"}, {K::EndOfStream}}, false, nullptr, &throwing);
  EXPECT_EQ(calls, 4);  // first status, two readings, last status
}

}  // namespace

// A reader's courier against a UI thread that runs posted work only when the test says so: what
// the page gets of a scale that sends faster than the page takes, and how little waits meanwhile.
#include <gtest/gtest.h>

#include <cstdio>

#include "scale/scale_delivery.hpp"
#include "scale/scale_reader.hpp"
#include "scale_test_support.hpp"

namespace {

using namespace scale_test;
using nlohmann::json;

scale::ParsedLine line(double weight, std::optional<bool> stable = std::nullopt) {
  scale::ParsedLine p;
  p.dropped = false;
  p.weight = weight;
  p.stable = stable;
  p.raw = std::to_string(weight);
  return p;
}

struct Courier {
  PageLog log;
  HeldUi ui;
  std::shared_ptr<scale::ReaderControl> control = std::make_shared<scale::ReaderControl>();
  std::shared_ptr<scale::EventCourier> courier;
  explicit Courier(std::chrono::milliseconds gap = 0ms)
      : courier(std::make_shared<scale::EventCourier>(log.handle(), scale::PageDelivery{ui.poster(), gap}, control)) {}
  // What reached the page, compactly: "on", "off", "off:<error>", or the weight and, after "x",
  // the lines it stands for.
  std::vector<std::string> page() {
    std::vector<std::string> out;
    for (const auto& e : log.entries()) {
      const json& p = e.payload;
      if (e.kind == "scale-status") {
        out.push_back(p["connected"].get<bool>() ? "on" : p["error"].is_null() ? "off" : "off:" + p["error"].get<std::string>());
      } else {
        std::string w = std::to_string(p["weight"].get<double>());
        w.erase(w.find_last_not_of('0') + 1);
        if (w.back() == '.') w.pop_back();
        out.push_back(p.contains("repeats") ? w + "x" + std::to_string(p["repeats"].get<int>()) : w);
      }
    }
    return out;
  }
};

TEST(ScaleDelivery, WhatThePageGetsWhileItsThreadIsBusy) {
  // Steps: "S" the reader's first status, a number a line of that weight, "L" its last status,
  // "|" the UI thread gets its turn.
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> page;
  };
  const std::vector<Case> cases = {
      {"lines the page keeps up with arrive one by one", {"S", "|", "5", "|", "6", "|", "L", "|"}, {"on", "5", "6", "off"}},
      {"only the latest of lines that came meanwhile", {"S", "5", "6", "7", "|"}, {"on", "7x1"}},
      {"statuses keep their place among the readings", {"S", "5", "6", "L", "|"}, {"on", "6x1", "off"}},
      // The page counts equal lines for stability: a reading that stands for several says how
      // many in a row read the same, counting lines sent before it too.
      {"equal lines in a row", {"S", "|", "5", "|", "5", "5", "5", "|"}, {"on", "5", "5x4"}},
      {"equal lines after a different one", {"S", "|", "5", "|", "6", "6", "|", "6", "|"}, {"on", "5", "6x2", "6"}},
      {"a changing load between equal lines", {"S", "|", "5", "|", "6", "5", "|"}, {"on", "5", "5x1"}},
  };
  for (const auto& c : cases) {
    Courier k;
    for (const auto& step : c.steps) {
      if (step == "S") k.courier->first_status();
      else if (step == "L") k.courier->last_status(std::nullopt);
      else if (step == "|") k.ui.run();
      else k.courier->reading(line(std::stod(step)));
      EXPECT_LE(k.ui.waiting(), 1u) << c.name << ": at most one delivery waits for the UI thread";
    }
    EXPECT_EQ(k.page(), c.page) << c.name;
  }
}

TEST(ScaleDelivery, EqualMeansTheSameWeightMarkAndFault) {
  Courier k;
  k.courier->first_status();
  k.ui.run();
  auto overload = line(5, false);
  overload.fault = scale::ScaleFault::Overload;
  for (const auto& l : {line(5), line(5, true), line(5, true), overload, line(5), line(5)}) k.courier->reading(l);
  k.ui.run();
  auto es = k.log.entries();
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[1].payload, json({{"weight", 5.0}, {"stable", nullptr}, {"raw", "5.000000"}, {"repeats", 2}}));
}

TEST(ScaleDelivery, AfterADeliveryTheNextWaitsItsGapButTheLastStatusDoesNot) {
  {
    Courier k(1h);
    k.courier->first_status();
    ASSERT_EQ(k.ui.waiting(), 1u) << "the first event goes at once";
    k.ui.run();
    k.courier->reading(line(5));
    k.courier->reading(line(6));
    EXPECT_EQ(k.ui.waiting(), 0u) << "within the gap the readings wait";
    auto limit = k.courier->wait_limit(24h);
    EXPECT_GT(limit, 59min) << "the reader wakes to send them when the gap is over";
    EXPECT_LE(limit, 1h);
    EXPECT_EQ(k.courier->wait_limit(500ms), 500ms) << "but never waits longer than its read limit";
    k.courier->last_status(std::string("انقطع الاتصال بالميزان"));
    EXPECT_EQ(k.ui.waiting(), 1u) << "the end goes at once";
    k.ui.run();
    EXPECT_EQ(k.page(), (std::vector<std::string>{"on", "6x1", "off:انقطع الاتصال بالميزان"}));
  }
  {
    Courier k(20ms);
    k.courier->first_status();
    k.ui.run();
    k.courier->reading(line(5));
    std::this_thread::sleep_for(30ms);
    k.courier->send_due();
    EXPECT_EQ(k.ui.waiting(), 1u) << "once the gap is over the reading goes";
    EXPECT_EQ(k.courier->wait_limit(500ms), 500ms) << "the posted delivery takes what comes meanwhile";
    k.ui.run();
    EXPECT_EQ(k.page(), (std::vector<std::string>{"on", "5"}));
  }
}

TEST(ScaleDelivery, AReplacedReadersEndNeverReachesThePage) {
  for (bool replaced : {false, true}) {
    Courier k;
    k.courier->first_status();
    k.courier->reading(line(5));
    k.courier->last_status(std::nullopt);
    // The newer start happens on the UI thread before the delivery gets its turn.
    if (replaced) k.control->mark_replaced();
    k.ui.run();
    std::vector<std::string> want = {"on", "5"};
    if (!replaced) want.push_back("off");
    EXPECT_EQ(k.page(), want);
  }
}

// A connection that floods: every read fills the buffer with whole lines of a rising weight, until
// `chunks` reads have been made; on each read it notes what waits for the UI thread.
struct FloodConnection : scale::ScaleConnection {
  HeldUi& ui;
  int chunks;
  int made = 0;
  std::size_t most_waiting = 0;
  int weight = 0;
  FloodConnection(HeldUi& u, int n) : ui(u), chunks(n) {}
  scale::ReadResult read(std::span<uint8_t> buf, int, std::chrono::milliseconds) override {
    most_waiting = std::max(most_waiting, ui.waiting());
    if (made++ == chunks) return {scale::ReadResult::EndOfStream};
    std::string lines;
    char one[32];
    while (lines.size() + 16 <= buf.size()) {
      std::snprintf(one, sizeof one, "ST,+%06d.5kg\r\n", ++weight);  // 16 bytes
      lines += one;
    }
    std::copy(lines.begin(), lines.end(), buf.begin());
    return {scale::ReadResult::Data, lines.size()};
  }
};

TEST(ScaleDelivery, AFloodingScaleLeavesOneDeliveryAndTheLatestReading) {
  PageLog log;
  HeldUi ui;
  auto control = std::make_shared<scale::ReaderControl>();
  auto conn = std::make_unique<FloodConnection>(ui, 20000);  // 320,000 lines
  FloodConnection& flood = *conn;
  scale::read_scale_loop(log.handle(), std::move(conn), control, scale::PageDelivery{ui.poster()});
  EXPECT_EQ(flood.most_waiting, 1u);
  ui.run();
  auto es = log.entries();
  ASSERT_EQ(es.size(), 3u);
  EXPECT_EQ(es[0].payload, json({{"connected", true}, {"error", nullptr}}));
  EXPECT_EQ(es[1].kind, "scale-reading");
  EXPECT_EQ(es[1].payload["weight"], flood.weight + 0.5) << es[1].payload.dump();
  EXPECT_EQ(es[2].payload, json({{"connected", false}, {"error", "انقطع الاتصال بالميزان"}}));
}

}  // namespace

// The glue's page: an event emitted from any thread is posted to the UI thread and reaches the
// page when that runs, one emitted on the UI thread reaches it at once; a command's answer is
// posted the same way.
struct GluePage {
  PageLog log;
  HeldUi ui;
  host::ApplicationHandle handle() {
    return host::ApplicationHandle(
        [this](const std::string& e, std::string p) {
          ui.poster()([this, e, p = std::move(p)] { log.add(e, json::parse(p)); });
        },
        [this](const std::string& e, std::string p) { log.add(e, json::parse(p)); });
  }
  void answer(const std::string& cmd) {
    ui.poster()([this, cmd] { log.add("reply", {{"cmd", cmd}, {"ok", true}}); });
  }
};

TEST(ScaleDelivery, AReadersEndReachesThePageAheadOfTheAnswerOfTheStartThatWaitedForIt) {
  // A start waits until the stopped reader has let go, then answers; the reader's last status is
  // on its way to the UI thread by then. Whether or not a delivery already waited when the reader
  // ended, the page hears of the end before the start's answer, never after it.
  for (bool delivery_waiting : {false, true}) {
    GluePage page;
    auto control = std::make_shared<scale::ReaderControl>();
    auto courier = std::make_shared<scale::EventCourier>(page.handle(), scale::PageDelivery{page.ui.poster(), 0ms}, control);
    courier->first_status();
    page.ui.run();
    if (delivery_waiting) courier->reading(line(5));
    courier->last_status(std::nullopt);
    page.answer("scale_start");
    page.ui.run();
    std::vector<std::string> got;
    for (const auto& e : page.log.entries())
      got.push_back(e.kind == "reply" ? "reply" : e.kind == "scale-reading" ? "reading"
                                              : e.payload["connected"].get<bool>() ? "on" : "off");
    std::vector<std::string> want = {"on"};
    if (delivery_waiting) want.push_back("reading");
    want.insert(want.end(), {"off", "reply"});
    EXPECT_EQ(got, want) << (delivery_waiting ? "a delivery waited" : "nothing waited");
  }
}

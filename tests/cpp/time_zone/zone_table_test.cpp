#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/core/commands.hpp"
#include "time_zone/time_zone_commands.hpp"
#include "time_zone/zone_table.hpp"

namespace {

using time_zone::Change;
using time_zone::ZoneTable;

constexpr std::int64_t kDay = 86400;

// Offsets that change at the given moments: before the first, `initial`.
time_zone::OffsetAt stepped(std::int64_t initial, std::vector<Change> changes) {
  return [initial, changes](std::int64_t t) {
    std::int64_t o = initial;
    for (const Change& c : changes)
      if (t >= c.at) o = c.offset;
    return o;
  };
}

std::vector<std::pair<std::int64_t, std::int64_t>> pairs(const ZoneTable& t) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const Change& c : t.changes) out.emplace_back(c.at, c.offset);
  return out;
}

TEST(ZoneTable, FindsEveryChangeToTheSecond) {
  struct Case {
    const char* what;
    std::int64_t initial;
    std::vector<Change> changes;
    std::int64_t from, to;
    std::vector<std::pair<std::int64_t, std::int64_t>> want;
  };
  const std::int64_t f = 1000 * kDay;
  for (const Case& c : std::vector<Case>{
           {"no change", 7200, {}, f, f + 30 * kDay, {{f, 7200}}},
           {"one change inside a step", 7200, {{f + 5 * kDay + 3601, 10800}}, f, f + 30 * kDay,
            {{f, 7200}, {f + 5 * kDay + 3601, 10800}}},
           {"a change on a step's end", 7200, {{f + 2 * kDay, 10800}}, f, f + 30 * kDay, {{f, 7200}, {f + 2 * kDay, 10800}}},
           {"a change at the span's last second", 7200, {{f + 30 * kDay, 10800}}, f, f + 30 * kDay,
            {{f, 7200}, {f + 30 * kDay, 10800}}},
           {"a change before the span is its first offset", 0, {{f - 10, -14400}}, f, f + kDay, {{f, -14400}}},
           {"two changes an hour apart", -10800, {{f + 100, -14400}, {f + 3700, -18000}}, f, f + 3 * kDay,
            {{f, -10800}, {f + 100, -14400}, {f + 3700, -18000}}},
           {"offsets in minutes and seconds", 20700, {{f + 7 * kDay, 19800}, {f + 9 * kDay, 7509}}, f, f + 20 * kDay,
            {{f, 20700}, {f + 7 * kDay, 19800}, {f + 9 * kDay, 7509}}},
           {"a change of a day and back", 50400, {{f + kDay, -36000}, {f + 2 * kDay, 50400}}, f, f + 5 * kDay,
            {{f, 50400}, {f + kDay, -36000}, {f + 2 * kDay, 50400}}},
           {"an empty span", 3600, {{f, 7200}}, f, f, {{f, 7200}}},
       }) {
    ZoneTable t = time_zone::zone_table(stepped(c.initial, c.changes), c.from, c.to);
    EXPECT_EQ(t.from, c.from) << c.what;
    EXPECT_EQ(t.to, c.to) << c.what;
    EXPECT_EQ(pairs(t), c.want) << c.what;
  }
  EXPECT_THROW(time_zone::zone_table(stepped(0, {}), f, f - 1), std::invalid_argument);
}

// The process's TZ for one test, put back after it.
class WithTz {
 public:
  explicit WithTz(const char* tz) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    set(tz);
  }
  ~WithTz() {
    if (was_) set(was_->c_str());
    else ::unsetenv("TZ");
    ::tzset();
  }
  void set(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

 private:
  std::optional<std::string> was_;
};

// The system's zone data as `date` reads it: the offsets of 2026 in zones whose rules the web
// engine's own copy has wrong (Cairo's summer time since 2023, Almaty's single offset since 2024)
// and in zones that change at midnight or sit by the date line.
TEST(SystemZoneTable, FollowsTheSystemsZoneData) {
  struct Case {
    const char* tz;
    std::vector<std::pair<std::int64_t, std::int64_t>> changes_2026;
  };
  const std::int64_t y2026 = 1767225600;  // 2026-01-01T00:00:00Z
  const std::int64_t y2027 = 1798761600;
  for (const Case& c : std::vector<Case>{
           {"Africa/Cairo", {{1776981600, 10800}, {1793307600, 7200}}},   // 23 April 22:00, 29 October 21:00 UTC
           {"America/Santiago", {{1775358000, -14400}, {1788667200, -10800}}},  // 5 April 03:00, 6 September 04:00 UTC
           {"Pacific/Kiritimati", {}},
           {"Asia/Almaty", {}},
           {"UTC", {}},
       }) {
    WithTz tz(c.tz);
    ZoneTable t = time_zone::system_zone_table(1782941400);  // 2026-07-01T21:30:00Z
    EXPECT_EQ(t.from, 1782941400 - time_zone::kYearsBack * 366 * kDay) << c.tz;
    EXPECT_EQ(t.to, 1782941400 + time_zone::kYearsAhead * 366 * kDay) << c.tz;
    std::vector<std::pair<std::int64_t, std::int64_t>> in2026;
    for (const Change& ch : t.changes)
      if (ch.at >= y2026 && ch.at < y2027) in2026.emplace_back(ch.at, ch.offset);
    EXPECT_EQ(in2026, c.changes_2026) << c.tz;
    // every entry is a real change of the offset the C library gives
    for (std::size_t i = 1; i < t.changes.size(); ++i) {
      EXPECT_NE(t.changes[i].offset, t.changes[i - 1].offset) << c.tz;
      EXPECT_EQ(time_zone::system_offset(t.changes[i].at - 1), t.changes[i - 1].offset) << c.tz;
      EXPECT_EQ(time_zone::system_offset(t.changes[i].at), t.changes[i].offset) << c.tz;
    }
  }
}

// The table made in 2026 still dates the receipts of years back (Cairo's summer time of 2014, which
// the zone left in 2015 and took again in 2023; Santiago's of 1990), and a zone that changes twice
// every year gives an answer of bounded size.
TEST(SystemZoneTable, ReachesYearsBackAndStaysSmall) {
  struct Case {
    const char* tz;
    std::int64_t at;
    std::int64_t offset;
  };
  for (const Case& c : std::vector<Case>{
           {"Africa/Cairo", 1407706200, 10800},       // 2014-08-10T21:30:00Z: 00:30 on 11 August
           {"Africa/Cairo", 1388534400, 7200},        // 2014-01-01
           {"America/Santiago", 631152000, -10800},   // 1990-01-01: summer
           {"America/Santiago", 1782941400, -14400},  // 2026-07-01: winter
       }) {
    WithTz tz(c.tz);
    ZoneTable t = time_zone::system_zone_table(1782941400);
    const Change* in_force = nullptr;
    for (const Change& ch : t.changes)
      if (ch.at <= c.at) in_force = &ch;
    ASSERT_NE(in_force, nullptr) << c.tz << " " << c.at;
    EXPECT_EQ(in_force->offset, c.offset) << c.tz << " " << c.at;
    EXPECT_EQ(time_zone::system_offset(c.at), c.offset) << c.tz << " " << c.at;
    std::string answer = time_zone::zone_json(t, 1782941400000, c.offset).dump();
    EXPECT_LT(t.changes.size(), 200u) << c.tz;
    EXPECT_LT(answer.size(), 8000u) << c.tz;
  }
}

host::CommandReply call(const host::CommandTable& table) {
  std::vector<host::CommandReply> got;
  {
    host::PageCall c{"local_time_zone", nlohmann::json::object(), "main",
                     host::PendingReply([&](host::CommandReply r) { got.push_back(std::move(r)); })};
    host::CallContext ctx{host::ApplicationHandle(), host::AppWindow("main")};
    EXPECT_TRUE(host::handle_invoke(table, c, ctx, [](std::function<void()> f) { f(); }));
  }
  EXPECT_EQ(got.size(), 1u);
  return got.empty() ? host::CommandReply::failure("no answer") : got.front();
}

// The page's answer: the host's clock, its offset now, and the table around it; a zone changed
// between two calls is read again.
TEST(LocalTimeZoneCommand, AnswersTheTableAroundNowAndReadsTheZoneAgainAtEveryCall) {
  WithTz tz("Africa/Cairo");
  const std::int64_t now_ms = 1782941400123;  // 2026-07-01T21:30:00.123Z: 00:30 on 2 July in Cairo
  host::CommandTable table;
  time_zone::add_commands(table, [now_ms] { return now_ms; });

  host::CommandReply cairo = call(table);
  ASSERT_TRUE(cairo.ok) << cairo.error;
  const nlohmann::json& v = cairo.value;
  EXPECT_EQ(v.at("now"), now_ms);
  EXPECT_EQ(v.at("offset"), 10800);
  EXPECT_EQ(v.at("from"), (1782941400 - time_zone::kYearsBack * 366 * kDay) * 1000);
  EXPECT_EQ(v.at("to"), (1782941400 + time_zone::kYearsAhead * 366 * kDay) * 1000);
  ASSERT_TRUE(v.at("changes").is_array());
  EXPECT_EQ(v.at("changes").front().at("at"), v.at("from"));
  nlohmann::json spring = {{"at", 1776981600000}, {"offset", 10800}};
  nlohmann::json autumn = {{"at", 1793307600000}, {"offset", 7200}};
  int found = 0;
  for (const auto& c : v.at("changes")) found += (c == spring) + (c == autumn);
  EXPECT_EQ(found, 2) << v.dump();

  tz.set("Asia/Almaty");
  host::CommandReply almaty = call(table);
  ASSERT_TRUE(almaty.ok) << almaty.error;
  EXPECT_EQ(almaty.value.at("offset"), 18000);

  // before the epoch too, the moment is taken at the second it falls in
  time_zone::add_commands(table, [] { return std::int64_t{-1500}; });
  host::CommandReply early = call(table);
  ASSERT_TRUE(early.ok) << early.error;
  EXPECT_EQ(early.value.at("from"), (-2 - time_zone::kYearsBack * 366 * kDay) * 1000);
}

}  // namespace

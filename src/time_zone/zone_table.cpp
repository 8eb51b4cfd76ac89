/*
 * Builds a table of UTC offsets over a span by probing an offset function at fixed steps and
 * bisecting each step where the offset differs, so each change is found to the second.
 * system_zone_table feeds it localtime_r's tm_gmtoff around now, and zone_json turns the table
 * into the page's form, with moments in milliseconds.
 */
#include "time_zone/zone_table.hpp"

#include <ctime>
#include <stdexcept>
#include <string>

namespace time_zone {

ZoneTable zone_table(const OffsetAt& offset_at, std::int64_t from, std::int64_t to, std::int64_t step) {
  if (to < from) throw std::invalid_argument("the zone table's span ends before it starts");
  // A step below one second would never move t forward.
  if (step < 1) step = 1;
  ZoneTable table{from, to, {}};
  std::int64_t offset = offset_at(from);
  table.changes.push_back({from, offset});
  std::int64_t t = from;
  while (t < to) {
    // The last step is cut short so that it lands exactly on `to`.
    std::int64_t next = to - t > step ? t + step : to;
    std::int64_t there = offset_at(next);
    if (there == offset) {
      t = next;
      continue;
    }
    // offset_at(lo) is the old offset and offset_at(hi) is not: halve until they are a second apart
    std::int64_t lo = t;
    std::int64_t hi = next;
    while (hi - lo > 1) {
      std::int64_t mid = lo + (hi - lo) / 2;
      std::int64_t o = offset_at(mid);
      if (o == offset) {
        lo = mid;
      } else {
        hi = mid;
        // Kept equal to offset_at(hi), so the offset recorded for the change is the one at its
        // first second.
        there = o;
      }
    }
    offset = there;
    table.changes.push_back({hi, offset});
    // Probing goes on from the change; e.g. a change 3600 s into a day-long step is recorded at t
    // + 3600, and the next step ends at t + 3600 + 86400.
    t = hi;
  }
  return table;
}

std::int64_t system_offset(std::int64_t at) {
  std::time_t t = static_cast<std::time_t>(at);
  std::tm local{};
  if (!::localtime_r(&t, &local)) throw std::runtime_error("localtime cannot convert " + std::to_string(at));
  return local.tm_gmtoff;
}

ZoneTable system_zone_table(std::int64_t now) {
  ::tzset();
  constexpr std::int64_t kYear = 366LL * 86400;
  return zone_table(system_offset, now - kYearsBack * kYear, now + kYearsAhead * kYear);
}

nlohmann::json zone_json(const ZoneTable& table, std::int64_t now_ms, std::int64_t offset_now) {
  nlohmann::json changes = nlohmann::json::array();
  for (const Change& c : table.changes) changes.push_back({{"at", c.at * 1000}, {"offset", c.offset}});
  return {{"now", now_ms}, {"offset", offset_now}, {"from", table.from * 1000}, {"to", table.to * 1000},
          {"changes", std::move(changes)}};
}

}  // namespace time_zone

#pragma once
// The machine's local time zone as the page needs it: the offset from UTC that the local clock
// shows at each moment of a span around now, as the C library's localtime gives it from the
// system's own zone data (TZ, else /etc/localtime), the data `date` uses. The page computes every
// local day and time from this table, never from its engine's own copy of the zone rules, which is
// fixed when the engine is built and falls behind the system's updates.
#include <cstdint>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

namespace time_zone {

// The offset east of UTC, in seconds, that the local clock shows at a moment given in seconds
// since the epoch.
using OffsetAt = std::function<std::int64_t(std::int64_t)>;

struct Change {
  std::int64_t at;      // seconds since the epoch: the first second the offset holds
  std::int64_t offset;  // seconds east of UTC
};

// The offsets over [from, to]: the first change is at `from`, with the offset there; every later
// one is the first second of a new offset. Changes that leave the offset as it was (a new
// abbreviation, a change of rule) are not changes here.
struct ZoneTable {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::vector<Change> changes;
};

// How far the system's table reaches around now: moments outside it take the offset of its end.
// Back far enough for every receipt and statement a terminal keeps, a clock once reset to the
// epoch and set right included; ahead for a clock set years ahead. The answer stays small (a zone
// with two changes a year: 160 changes, under 7 kB) and takes milliseconds to make.
inline constexpr std::int64_t kYearsBack = 60;
inline constexpr std::int64_t kYearsAhead = 20;

// Probes `offset_at` every `step` seconds and finds each change to the second. Two changes less
// than a step apart that bring the offset back to where it was are not seen; zone data has none
// (changes come weeks apart at the least), and a day is the step the system's table takes.
ZoneTable zone_table(const OffsetAt& offset_at, std::int64_t from, std::int64_t to, std::int64_t step = 86400);

// The C library's offset at a moment (localtime_r's tm_gmtoff). Throws when the moment cannot be
// converted.
std::int64_t system_offset(std::int64_t at);

// The system's table for the span around `now`, after reading the zone data afresh (tzset: with
// TZ unset, a changed /etc/localtime is read again, so a page started after a system update of
// the zone data follows it without a restart of the program).
ZoneTable system_zone_table(std::int64_t now);

// The page's form: {"now": ms, "offset": s, "from": ms, "to": ms, "changes": [{"at": ms, "offset": s}, …]},
// where `offset` is the system's offset at `now`, asked on its own, which the page checks its own
// local offset against.
nlohmann::json zone_json(const ZoneTable& table, std::int64_t now_ms, std::int64_t offset_now);

}  // namespace time_zone

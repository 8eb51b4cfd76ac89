#pragma once
// Cutting a scale's byte stream into lines and reading a weight and a stability mark from each.
// The reader thread, the scale-parse tool and the fuzz target all go through these two pieces.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace scale {

inline constexpr std::size_t kMaxLineBytes = 128;

// One line as the framer hands it over. `overflowed`: the line ran past kMaxLineBytes; `bytes`
// then holds its first kMaxLineBytes and the line is never parsed (its tail alone could read as
// another weight).
struct FramedLine {
  std::span<const uint8_t> bytes;
  bool overflowed = false;
};

// Byte-by-byte framing: STX is skipped, ETX/CR/LF end a non-empty line, every other byte is kept.
// Storage is fixed; nothing grows per line.
class LineFramer {
 public:
  // Returns a line when `b` ends one; the span stays valid until the next call.
  std::optional<FramedLine> feed(uint8_t b) {
    if (done_) reset();
    if (b == 0x02) return std::nullopt;
    if (b == 0x03 || b == 0x0A || b == 0x0D) {
      if (len_ == 0 && !overflowed_) return std::nullopt;
      done_ = true;
      return FramedLine{std::span<const uint8_t>(buf_.data(), len_), overflowed_};
    }
    if (len_ == kMaxLineBytes) {
      overflowed_ = true;
      return std::nullopt;
    }
    buf_[len_++] = b;
    return std::nullopt;
  }
  bool empty() const { return len_ == 0 && !overflowed_; }

 private:
  void reset() {
    len_ = 0;
    overflowed_ = false;
    done_ = false;
  }
  std::array<uint8_t, kMaxLineBytes> buf_{};
  std::size_t len_ = 0;
  bool overflowed_ = false;
  bool done_ = false;  // the last call ended a line: the next byte starts a new one
};

// What a line says instead of a weight: the load is beyond the scale's range either way, or the
// scale reports an error of its own ("OL", "-OL-", "OVERLOAD", "UL", "UNDER", "ERR", "Err 5").
enum class ScaleFault { None, Overload, Underload, Error };

// The units a scale may print after its number: the name the page is told and the words that
// spell it, in lower case, one space apart. Only kilograms and grams are units the terminal weighs
// in; the page refuses a reading in any other.
struct ScaleUnit {
  std::string_view name;
  std::string_view spellings;
};
inline constexpr std::array<ScaleUnit, 10> kScaleUnits = {{
    {"kg", "kg kgs"},
    {"g", "g gr gm grs gram grams"},
    {"lb", "lb lbs"},
    {"oz", "oz"},
    {"ozt", "ozt"},
    {"dwt", "dwt"},
    {"gn", "gn"},
    {"ct", "ct"},
    {"tl", "tl"},
    {"t", "t"},
}};

struct ParsedLine {
  bool dropped = true;            // no event for this line
  double weight = 0;              // when not dropped; for a fault, the line's number or 0
  std::optional<bool> stable;     // the line's own mark, when it has one; false for a fault
  ScaleFault fault = ScaleFault::None;
  std::string raw;                // decoded (U+FFFD for bad bytes) and trimmed, as UTF-8
  std::string unit;               // the unit named after the number (a kScaleUnits name), or empty

  // The same reading as far as the page is concerned: weight, unit, mark and fault.
  bool reads_as(const ParsedLine& o) const {
    return weight == o.weight && unit == o.unit && stable == o.stable && fault == o.fault;
  }
};

// A line with a fault word is never dropped, whatever its number: the page must hear of it.
ParsedLine parse_scale_line(std::span<const uint8_t> bytes);
ParsedLine parse_framed_line(const FramedLine& line);

// The "scale-reading" payload: {"weight":…, "stable":…, "raw":…}, in this order; then "unit" only
// when the line names one, and "fault" ("overload", "underload" or "error") only for a fault line,
// so that a page that knows nothing of it still sees an unstable reading.
nlohmann::ordered_json reading_payload(const ParsedLine& p);
const char* fault_name(ScaleFault f);
// What the scale-parse tool prints per line: the reading payload, or {"dropped":true,"raw":…}.
nlohmann::ordered_json tool_line_json(const ParsedLine& p);

}  // namespace scale

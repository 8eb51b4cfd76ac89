// Fuzz entry over framing and parsing: any bytes, in any split, must neither crash nor hang, and
// every line must give well-formed JSON of the shape the page and scale-parse expect.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "scale/scale_line.hpp"

namespace {

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "scale line fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

void check_line(const scale::FramedLine& line) {
  if (line.bytes.size() > scale::kMaxLineBytes) fault("line longer than the buffer", std::to_string(line.bytes.size()));
  scale::ParsedLine p = scale::parse_framed_line(line);
  // A strict dump throws on invalid UTF-8: raw must already be clean.
  std::string text;
  try {
    text = scale::tool_line_json(p).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const std::exception& e) {
    fault("payload is not valid JSON text", e.what());
  }
  auto back = nlohmann::ordered_json::parse(text, nullptr, false);
  if (back.is_discarded() || !back.is_object()) fault("payload does not parse back", text);
  if (p.dropped) {
    if (back.size() != 2 || back["dropped"] != true || !back["raw"].is_string()) fault("dropped shape", text);
    return;
  }
  if (line.overflowed) fault("an overflowed line gave a reading", text);
  if (!std::isfinite(p.weight) || !back["weight"].is_number()) fault("weight not a finite number", text);
  if (!(back["stable"].is_boolean() || back["stable"].is_null())) fault("stable neither boolean nor null", text);
  bool digit = false;
  for (char c : p.raw) digit |= c >= '0' && c <= '9';
  bool faulty = p.fault != scale::ScaleFault::None;
  if (!digit && !faulty) fault("a reading whose raw has no digit", text);
  if (faulty && back["stable"] != false) fault("a fault line that is not unstable", text);
  auto keys = back.begin();
  if (keys.key() != "weight" || (++keys).key() != "stable" || (++keys).key() != "raw") fault("key order", text);
  // then the unit the line names, when it names one of the units a scale prints
  bool named = !p.unit.empty();
  if (named) {
    bool known = false;
    for (const auto& u : scale::kScaleUnits) known |= p.unit == u.name;
    if (!known || (++keys).key() != "unit" || back["unit"] != p.unit) fault("unit key", text);
  }
  if (back.size() != 3u + (named ? 1u : 0u) + (faulty ? 1u : 0u) || (faulty && (++keys).key() != "fault")) fault("fault key", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  scale::LineFramer framer;
  for (std::size_t i = 0; i < size; ++i) {
    if (auto line = framer.feed(data[i])) check_line(*line);
  }
  return 0;
}

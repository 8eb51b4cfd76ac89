#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scale/scale_line.hpp"

namespace {

using scale::LineFramer;
using scale::ParsedLine;
using F = scale::ScaleFault;

std::vector<ParsedLine> frame_all(const std::string& bytes) {
  LineFramer f;
  std::vector<ParsedLine> out;
  for (unsigned char c : bytes) {
    if (auto line = f.feed(c)) out.push_back(scale::parse_framed_line(*line));
  }
  return out;
}

struct LineCase {
  std::string bytes;  // one line with its terminator
  bool dropped;
  double weight;
  int stable;  // -1 none, 0 false, 1 true
  std::string raw;
  F fault = F::None;
};

TEST(ScaleLine, WorkedLines) {
  const std::vector<LineCase> cases = {
      {"\x02ST,GS,+0012.345kg\x03", false, 12.345, 1, "ST,GS,+0012.345kg"},
      {"US,GS,-  0.250kg\r\n", false, -0.25, 0, "US,GS,-  0.250kg"},
      {"  1,5 kg\r", false, 1.5, -1, "1,5 kg"},
      {"N 0012.50 KG MOTION\r", false, 12.5, 0, "N 0012.50 KG MOTION"},
      {"STATUS 5.00\r", false, 5, 0, "STATUS 5.00"},
      {"net 3.2 kg st\r", false, 3.2, 1, "net 3.2 kg st"},
      {"GROSS 15.2 KG\r", false, 15.2, -1, "GROSS 15.2 KG"},
      {"W: 12..,\r", false, 12, -1, "W: 12..,"},
      {"- 7.5\r", false, -7.5, -1, "- 7.5"},
      {"-x7.5\r", false, 7.5, -1, "-x7.5"},
      {"-\t7.5\r", false, 7.5, -1, "-\t7.5"},
      {"A1B2\r", false, 1, -1, "A1B2"},
      {"1e3\r", false, 1, -1, "1e3"},
      {"0x1A\r", false, 0, -1, "0x1A"},
      {"ST US 1\r", false, 1, 0, "ST US 1"},
      {"1,234.5\r", true, 0, -1, "1,234.5"},
      {"12.5.6\r", true, 0, -1, "12.5.6"},
      {"\xD9\xA1\xD9\xA2\xD9\xAB\xD9\xA5\r", true, 0, -1, "\xD9\xA1\xD9\xA2\xD9\xAB\xD9\xA5"},
      {"   \r", true, 0, -1, ""},
      // A leading full stop belongs to the number; inside a word it does not.
      {".5 kg\r", false, 0.5, -1, ".5 kg"},
      {"-.5\r", false, -0.5, -1, "-.5"},
      {"G .25 kg ST\r", false, 0.25, 1, "G .25 kg ST"},
      {"Wt.5\r", false, 5, -1, "Wt.5"},
      // Words for a moving load count as unstable although they hold "ST".
      {"UNSTABLE 3.2\r", false, 3.2, 0, "UNSTABLE 3.2"},
      {"unsteady 3.2 kg\r", false, 3.2, 0, "unsteady 3.2 kg"},
      {"INSTABIL 3.2\r", false, 3.2, 0, "INSTABIL 3.2"},
      {"MOTION 3.2 ST\r", false, 3.2, 0, "MOTION 3.2 ST"},
      // Overload, underload and error announcements are never a weight to take: unstable whatever
      // their mark, and never dropped, with a number or without.
      {"OL 9999.999 kg ST\r", false, 9999.999, 0, "OL 9999.999 kg ST", F::Overload},
      {"ST,GS,-OL-9999.999kg\r", false, -9999.999, 0, "ST,GS,-OL-9999.999kg", F::Overload},
      {"OL,GS,+9999.99kg\r", false, 9999.99, 0, "OL,GS,+9999.99kg", F::Overload},
      {"ST,GS,+99999.9kg OVERLOAD\r", false, 99999.9, 0, "ST,GS,+99999.9kg OVERLOAD", F::Overload},
      {"ST OVER 9999.9\r", false, 9999.9, 0, "ST OVER 9999.9", F::Overload},
      {"9999.999 ol st\r", false, 9999.999, 0, "9999.999 ol st", F::Overload},
      {"OL\r", false, 0, 0, "OL", F::Overload},
      {"-OL-\r", false, 0, 0, "-OL-", F::Overload},
      {"ST,GS,OVERFLOW\r", false, 0, 0, "ST,GS,OVERFLOW", F::Overload},
      {"ST,UNDERLOAD,-0.5kg\r", false, -0.5, 0, "ST,UNDERLOAD,-0.5kg", F::Underload},
      {"UL\r", false, 0, 0, "UL", F::Underload},
      {"ST,GS,-UL-\r", false, 0, 0, "ST,GS,-UL-", F::Underload},
      {"under\r", false, 0, 0, "under", F::Underload},
      {"Err 5\r", false, 5, 0, "Err 5", F::Error},
      {"ERR\r", false, 0, 0, "ERR", F::Error},
      {"ST ERROR 1.2.3\r", false, 0, 0, "ST ERROR 1.2.3", F::Error},
      {"E5 err:03\r", false, 5, 0, "E5 err:03", F::Error},
      // The same letters inside other words are no fault.
      {"HOLD 5.0 ST\r", false, 5, 1, "HOLD 5.0 ST"},
      {"COVER 2 ST\r", false, 2, 1, "COVER 2 ST"},
      {"ULTRA 3 GOLD TERR\r", false, 3, -1, "ULTRA 3 GOLD TERR"},
      {"OLD\r", true, 0, -1, "OLD"},
      // Full case mapping, free of the locale.
      {"12 \xC5\xBFt\r", false, 12, 1, "12 \xC5\xBFt"},
      {"12 \xEF\xAC\x86\r", false, 12, 1, "12 \xEF\xAC\x86"},
      {"12 u\xC3\x9F\r", false, 12, 0, "12 u\xC3\x9F"},
      {"12 mot\xC4\xB1on\r", false, 12, 0, "12 mot\xC4\xB1on"},
      // Bytes as they come: control bytes kept, bad UTF-8 shown as U+FFFD, the digit run ends there.
      {std::string("12\xFF.5\r"), false, 12, -1, "12\xEF\xBF\xBD.5"},
      {std::string("1\x13" "5\r"), false, 1, -1, "1\x13" "5"},
      {std::string("12\x02" "5\r"), false, 125, -1, "125"},
      {std::string("12\0 ST\r", 7), false, 12, 1, std::string("12\0 ST", 6)},
      {"1\xE2\x82" "2\r", false, 1, -1, "1\xEF\xBF\xBD" "2"},
      {"1\xF0\x80\x80" "2\r", false, 1, -1, "1\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "2"},
      {"\xED\xA0\x80" "5\r", false, 5, -1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "5"},
      {"5\xF0\x9F\x98\r", false, 5, -1, "5\xEF\xBF\xBD"},
      {"\xC2\x85" "5 \xE2\x80\xA8\r", false, 5, -1, "5"},
      {"\xEF\xBB\xBF" "12\r", false, 12, -1, "\xEF\xBB\xBF" "12"},
  };
  for (const auto& c : cases) {
    auto got = frame_all(c.bytes);
    ASSERT_EQ(got.size(), 1u) << c.bytes;
    const ParsedLine& p = got[0];
    EXPECT_EQ(p.dropped, c.dropped) << c.bytes;
    EXPECT_EQ(p.raw, c.raw) << c.bytes;
    EXPECT_EQ(p.fault, c.fault) << c.bytes;
    if (c.dropped) continue;
    EXPECT_DOUBLE_EQ(p.weight, c.weight) << c.bytes;
    EXPECT_EQ(p.stable.has_value() ? int(*p.stable) : -1, c.stable) << c.bytes;
  }
}

// The unit is the word right after the number, when it is one a scale prints; the page converts
// grams and refuses the others, so a line in pounds is never read as kilograms.
TEST(ScaleLine, UnitAfterTheNumber) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ST,GS,+0012.500kg\r", "kg"},
      {"ST,GS,+12500g\r", "g"},
      {"ST,GS,+0027.560lb\r", "lb"},
      {"ST,GS,+9999999.000kg\r", "kg"},
      {"  12500 G  ST\r", "g"},
      {"N 0012.50 KG MOTION\r", "kg"},
      {"12.5 Kgs\r", "kg"},
      {"27.5 LBS ST\r", "lb"},
      {"3.25oz\r", "oz"},
      {"1.2 t\r", "t"},
      {"0.5ct\r", "ct"},
      {"-1.5 kg\r", "kg"},
      {"ST,GS,-OL-9999.999kg\r", "kg"},
      // no unit: none written, a word that is no unit, or a word joined to more letters
      {"12.5\r", ""},
      {"12.5 ST\r", ""},
      {"GROSS 15.2\r", ""},
      {"kg 12.5\r", ""},
      {"12.5 kgf\r", ""},
      {"12.5 grain\r", ""},
      {"1e3\r", ""},
      {"12 \xC5\xBFt\r", ""},
      {"-OL-\r", ""},
  };
  for (const auto& [bytes, unit] : cases) {
    auto got = frame_all(bytes);
    ASSERT_EQ(got.size(), 1u) << bytes;
    EXPECT_FALSE(got[0].dropped) << bytes;
    EXPECT_EQ(got[0].unit, unit) << bytes;
  }
}

TEST(ScaleLine, PayloadsKeepTheirKeyOrder) {
  auto p = frame_all("US,GS,-  0.250kg\r")[0];
  EXPECT_EQ(scale::reading_payload(p).dump(), R"({"weight":-0.25,"stable":false,"raw":"US,GS,-  0.250kg","unit":"kg"})");
  auto q = frame_all("GROSS 15.2 KG\r")[0];
  EXPECT_EQ(scale::reading_payload(q).dump(), R"({"weight":15.2,"stable":null,"raw":"GROSS 15.2 KG","unit":"kg"})");
  auto n = frame_all("ST 15.2\r")[0];
  EXPECT_EQ(scale::reading_payload(n).dump(), R"({"weight":15.2,"stable":true,"raw":"ST 15.2"})");
  auto o = frame_all("OL,GS,+9999.99kg\r")[0];
  EXPECT_EQ(scale::reading_payload(o).dump(),
            R"({"weight":9999.99,"stable":false,"raw":"OL,GS,+9999.99kg","unit":"kg","fault":"overload"})");
  auto d = frame_all("no digits\r")[0];
  EXPECT_EQ(scale::tool_line_json(d).dump(), R"({"dropped":true,"raw":"no digits"})");
}

TEST(ScaleFraming, TerminatorRunsAndSplitLines) {
  EXPECT_TRUE(frame_all("\r\r\n\x03\x02\r").empty());
  auto got = frame_all("12 kg\r\r\n\x03" "13 kg\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].raw, "12 kg");
  EXPECT_EQ(got[1].raw, "13 kg");
  // Bytes of one line fed in separate pieces, with nothing between: still one line.
  LineFramer f;
  std::vector<ParsedLine> out;
  for (std::string piece : {"1", "2.", "", "5 k", "g\r"}) {
    for (unsigned char c : piece)
      if (auto l = f.feed(c)) out.push_back(scale::parse_framed_line(*l));
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0].weight, 12.5);
  // Bytes after the last terminator stay pending, never a line.
  EXPECT_TRUE(frame_all("12.5").empty());
}

TEST(ScaleFraming, LongLinesAreDroppedWhole) {
  struct Case {
    std::size_t length;
    bool dropped;
  };
  for (Case c : {Case{127, false}, Case{128, false}, Case{129, true}, Case{200, true}, Case{257, true}}) {
    // A digit first so the line's tail alone would read as a different weight.
    std::string line = "7";
    line.append(c.length - 2, 'x').append("9");
    auto got = frame_all(line + "\r" + "5\r");
    ASSERT_EQ(got.size(), 2u) << c.length;
    EXPECT_EQ(got[0].dropped, c.dropped) << c.length;
    if (!c.dropped) {
      EXPECT_DOUBLE_EQ(got[0].weight, 7) << c.length;
    }
    EXPECT_DOUBLE_EQ(got[1].weight, 5) << "the next line is read whole after a long one";
  }
  std::string tail_weight = std::string(130, 'x') + "12.5 kg\r";
  auto got = frame_all(tail_weight);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].dropped);
  EXPECT_EQ(got[0].raw, std::string(128, 'x'));
}

}  // namespace

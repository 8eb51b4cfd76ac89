#include <gtest/gtest.h>

#include <string>

#include "host/core/outside_input.hpp"

namespace {

using host::JsonRefusal;
using nlohmann::json;

std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string repeated(const std::string& part, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += part;
  return s;
}

TEST(OutsideInput, JsonIsReadWithinItsNestingBound) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t bound;
    JsonRefusal refusal;
  };
  const Case cases[] = {
      {"a million levels", arrays(1000000), 32, JsonRefusal::TooDeep},
      {"a million objects, never closed", repeated(R"({"a":)", 1000000), 32, JsonRefusal::TooDeep},
      {"objects one level beyond", R"({"a":{"b":{"c":1}}})", 2, JsonRefusal::TooDeep},
      {"objects at the bound", R"({"a":{"b":{"c":1}}})", 3, JsonRefusal::None},
      {"arrays at the bound", arrays(32), 32, JsonRefusal::None},
      {"a scalar", "\"text\"", 0, JsonRefusal::None},
      {"trailing text", R"({"cmd":"x"} y)", 32, JsonRefusal::Malformed},
      {"unterminated", R"({"cmd":"x")", 32, JsonRefusal::Malformed},
      {"not UTF-8", "{\"cmd\":\"\xff\"}", 32, JsonRefusal::Malformed},
      {"a lone surrogate", R"({"cmd":"\ud800"})", 32, JsonRefusal::Malformed},
      {"empty", "", 32, JsonRefusal::Malformed},
  };
  for (const Case& c : cases) {
    host::BoundedJson got = host::parse_bounded_json(c.text, c.bound);
    EXPECT_EQ(got.refusal, c.refusal) << c.what;
    EXPECT_EQ(got.value.is_discarded(), c.refusal != JsonRefusal::None) << c.what;
  }
  // What it builds is what the library's own reader builds; a key given twice keeps its last value.
  const std::string doc = R"({"cmd":"scale_start","args":{"config":{"connection":"tcp","tcp_port":4001,
    "baud":-1,"x":1.5,"y":[true,false,null,"\u0000",{}],"z":"first","z":"last"}},"n":18446744073709551615})";
  host::BoundedJson got = host::parse_bounded_json(doc, 32);
  ASSERT_EQ(got.refusal, JsonRefusal::None);
  EXPECT_EQ(got.value, json::parse(doc));
  EXPECT_EQ(got.value["args"]["config"]["z"], "last");
}

TEST(OutsideInput, ErrorsQuoteAShortPrefix) {
  EXPECT_EQ(host::quoted_prefix("ttyS0"), "ttyS0");
  EXPECT_EQ(host::quoted_prefix(std::string(80, 'a')), std::string(80, 'a'));
  EXPECT_EQ(host::quoted_prefix(std::string(10u << 20, 'a')), std::string(80, 'a') + "\xE2\x80\xA6");
  // two-byte letters: the cut falls before a letter, never inside one
  std::string arabic;
  for (int i = 0; i < 100; ++i) arabic += "\xD8\xB7";  // ط
  EXPECT_EQ(host::quoted_prefix(arabic, 81), arabic.substr(0, 80) + "\xE2\x80\xA6");
}

TEST(OutsideInput, ControlCharacters) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool control;
  };
  const Case cases[] = {
      {"ttyUSB0", false},
      {"/dev/serial/by-id/usb-Prolific_PL2303-if00-port0", false},
      {"طابعة الإيصالات", false},
      {"Receipt80/roll", false},
      {"\xC2\xA0nbsp", false},     // U+00A0 is white space, not a control
      {"ttyS0\0/../../etc/passwd"s, true},
      {"ttyS0\n", true},
      {"tty\tS0", true},
      {"\x1b[2J", true},
      {"del\x7f", true},
      {"next\xC2\x85line", true},  // U+0085
      {"csi\xC2\x9b", true},       // U+009B
  };
  for (const Case& c : cases) EXPECT_EQ(host::has_control_character(c.text), c.control) << c.text;
}

// A name is taken as it is: anything that would be trimmed, cut or read as a line end refuses it.
TEST(OutsideInput, NamesAreRefusedNotTrimmed) {
  using namespace std::string_literals;
  using host::NameFault;
  struct Case {
    std::string name;
    NameFault fault;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", NameFault::None},
      {"Receipt80/roll", NameFault::None},
      {"طابعة الإيصالات", NameFault::None},
      {"Q 1", NameFault::None},              // a space inside is part of the name
      {"scale.example", NameFault::None},
      {"ttyS0\n", NameFault::Control},
      {"ttyS0\r", NameFault::Control},
      {"\tttyS0", NameFault::Control},
      {"tty\0S0"s, NameFault::Control},
      {"ttyS0\u0085", NameFault::Control},   // NEL
      {"ttyS0\u2028", NameFault::Control},   // line separator
      {"tty\u2029S0", NameFault::Control},   // paragraph separator, also inside
      {" ttyS0", NameFault::EdgeSpace},
      {"ttyS0 ", NameFault::EdgeSpace},
      {"\u00A0ttyS0", NameFault::EdgeSpace},
      {"ttyS0\u3000", NameFault::EdgeSpace},
      {"ttyS0\u2009", NameFault::EdgeSpace},
      {"\xFF", NameFault::None},             // a stray byte is no separator; the system says what it is
  };
  for (const Case& c : cases) EXPECT_EQ(host::name_fault(c.name), c.fault) << c.name;
}

TEST(OutsideInput, AddressesLoseTheirCredentials) {
  struct Case {
    const char* url;
    const char* quoted;
  };
  const Case cases[] = {
      {"https://clerk:S3cretPw@updates.example/app/pkg", "https://updates.example/app/pkg"},
      {"https://clerk@updates.example:8443/pkg", "https://updates.example:8443/pkg"},
      {"https://a:b@c@updates.example/p?x=1@2", "https://updates.example/p?x=1@2"},
      {"https://clerk:pw@updates.example", "https://updates.example"},
      {"https://updates.example/p?user=a@b", "https://updates.example/p?user=a@b"},
      {"https://updates.example/a@b#c@d", "https://updates.example/a@b#c@d"},
      {"not an address @ all", "not an address @ all"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::without_credentials(c.url), c.quoted) << c.url;
}

}  // namespace

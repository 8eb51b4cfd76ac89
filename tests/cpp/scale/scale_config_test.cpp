/*
 * Tests that scale::deserialize_scale_config reads the `config` entry of scale_start arguments,
 * either as an object with named fields or as an eight-element array, and rejects anything else by
 * throwing host::InvalidArgs. The accepted cases check which optional fields end up set and that
 * values at the edges of their ranges fit. The rejected cases check that each message starts with
 * a fixed prefix and contains a detail naming the fault.
 */
#include <gtest/gtest.h>

#include "host/core/invoke_args.hpp"
#include "scale/scale_config.hpp"

namespace {

using nlohmann::json;
using scale::ScaleConfig;

const std::string kPrefix = "invalid args `config` for command `scale_start`: ";

// Returns the message of the InvalidArgs the deserializer throws, or an empty string when it
// accepts the input; any other exception propagates and fails the test.
std::string error_of(const json& args) {
  try {
    scale::deserialize_scale_config(args);
  } catch (const host::InvalidArgs& e) {
    return e.what();
  }
  return "";
}

TEST(ScaleConfig, AcceptedForms) {
  ScaleConfig a = scale::deserialize_scale_config(json::parse(R"({"config":{"connection":"serial"}})"));
  EXPECT_EQ(a.connection, "serial");
  EXPECT_FALSE(a.port || a.baud || a.data_bits || a.parity || a.stop_bits || a.host || a.tcp_port);

  // Unknown keys such as unit and tare are ignored, and keys match case-sensitively, so "Port"
  // leaves port unset.
  ScaleConfig b = scale::deserialize_scale_config(
      json::parse(R"({"config":{"connection":"tcp","host":"h","tcp_port":4001,"unit":"kg","tare":"0","Port":5}})"));
  EXPECT_EQ(b.host, "h");
  EXPECT_EQ(b.tcp_port, 4001);
  EXPECT_FALSE(b.port);

  // Values at the range edges pass: an empty port, 0 and 255 for the u8 fields, and 65535 for
  // tcp_port; a null parity leaves parity unset.
  ScaleConfig c = scale::deserialize_scale_config(json::parse(
      R"({"config":{"connection":"serial","port":"","baud":0,"data_bits":255,"stop_bits":0,"tcp_port":65535,"parity":null}})"));
  EXPECT_EQ(c.port, "");
  EXPECT_EQ(c.baud, 0u);
  EXPECT_EQ(c.data_bits, 255);
  EXPECT_EQ(c.stop_bits, 0);
  EXPECT_EQ(c.tcp_port, 65535);
  EXPECT_FALSE(c.parity);

  // Positional form: element one is connection, element seven host and element eight tcp_port, and
  // host keeps its spaces.
  ScaleConfig d = scale::deserialize_scale_config(json::parse(R"({"config":["tcp",null,null,null,null,null," h ",4001]})"));
  EXPECT_EQ(d.connection, "tcp");
  EXPECT_EQ(d.host, " h ");
  EXPECT_EQ(d.tcp_port, 4001);
}

TEST(ScaleConfig, RejectionsNameTheFault) {
  struct Case {
    const char* args;
    const char* detail;  // must appear after the prefix
  };
  // A whole float such as 9600.0 is refused just like 9600.5, and the array form needs exactly
  // eight elements.
  for (const Case& c : std::initializer_list<Case>{
           {R"({})", "command scale_start missing required key config"},
           {R"({"config":{"Connection":"tcp"}})", "missing field `connection`"},
           {R"({"config":{"connection":null}})", "invalid type: null, expected a string"},
           {R"({"config":{"connection":"tcp","tcp_port":"4001"}})", "invalid type: string \"4001\", expected u16"},
           {R"({"config":{"connection":"tcp","tcp_port":65536}})", "invalid value: integer `65536`, expected u16"},
           {R"({"config":{"connection":"serial","data_bits":256}})", "invalid value: integer `256`, expected u8"},
           {R"({"config":{"connection":"serial","data_bits":-1}})", "invalid value: integer `-1`, expected u8"},
           {R"({"config":{"connection":"serial","baud":9600.5}})", "invalid type: floating point `9600.5`, expected u32"},
           {R"({"config":{"connection":"serial","baud":9600.0}})", "invalid type: floating point `9600.0`, expected u32"},
           {R"({"config":{"connection":"serial","baud":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
           {R"({"config":{"connection":"serial","stop_bits":true}})", "invalid type: boolean `true`, expected u8"},
           {R"({"config":{"connection":"serial","port":5}})", "invalid type: integer `5`, expected a string"},
           {R"({"config":{"baud":"9600"}})", "invalid type: string \"9600\", expected u32"},
           {R"({"config":["tcp",null,null,null,null,null,"h"]})", "invalid length 7"},
           {R"({"config":["tcp",null,null,null,null,null,"h",1,2]})", "trailing elements"},
           {R"({"config":[]})", "invalid length 0"},
           {R"({"config":[null,null,null,null,null,null,null,null]})", "invalid type: null, expected a string"},
           {R"({"config":"x"})", "invalid type: string \"x\", expected struct ScaleConfig"},
           {R"({"config":1})", "invalid type: integer `1`, expected struct ScaleConfig"},
           {R"({"config":null})", "invalid type: null, expected struct ScaleConfig"},
       }) {
    std::string e = error_of(json::parse(c.args));
    // rfind at position 0 only tests whether e begins with kPrefix, so an accepted input, which
    // yields "", fails here.
    EXPECT_EQ(e.rfind(kPrefix, 0), 0u) << c.args << " -> " << e;
    EXPECT_NE(e.find(c.detail), std::string::npos) << c.args << " -> " << e;
  }
}

}  // namespace

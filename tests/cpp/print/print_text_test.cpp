#include <gtest/gtest.h>

#include "print/print_text.hpp"

namespace {

TEST(PrintText, TrimsUnicodeWhiteSpaceOnlyAtTheEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Q 1  ", "Q 1"},
      {"\t\r\nReceipt\n", "Receipt"},
      {"\u00A0\u3000طابعة الإيصالات\u2028", "طابعة الإيصالات"},
      {"\u1680\u2000\u200A\u202F\u205F\u0085", ""},
      {"   ", ""},
      {"", ""},
      {"a\u00A0b", "a\u00A0b"},
      // U+200B is not white space and stays.
      {"\u200BQ", "\u200BQ"},
      // invalid bytes are not white space: kept, and the blanks beyond them trimmed
      {" \xFFQ\xC3 ", "\xFFQ\xC3"},
  };
  for (const auto& c : cases) EXPECT_EQ(print::trim_unicode_space(c.in), c.out) << c.in;
}

TEST(PrintText, ReplacesInvalidUtf8WithReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Receipt-1", "Receipt-1"},
      {"طابعة", "طابعة"},
      {"Q\xFF", "Q" + R},
      {"\xC3", R},                       // cut short at the end
      {"\xE2\x82", R},                   // one maximal subpart, one replacement
      {"\xE2\x82Q", R + "Q"},
      {"\xC0\xAF", R + R},               // overlong
      {"\xED\xA0\x80", R + R + R},       // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\xF0\x9F\x96\xA8", "\xF0\x9F\x96\xA8"},
  };
  for (const auto& c : cases) EXPECT_EQ(print::valid_utf8(c.in), c.out) << c.in;
}

TEST(PrintText, CopiesAreHeldToOneToTwenty) {
  struct Case {
    uint32_t in, out;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {20, 20}, {21, 20}, {35, 20}, {4294967295u, 20}};
  for (const auto& c : cases) EXPECT_EQ(print::clamp_copies(c.in), c.out) << c.in;
}

TEST(PrintText, UnavailablePrinterTextCarriesTheNameAsGivenOrItsPrefix) {
  EXPECT_EQ(print::printer_unavailable_text("طابعة  المخزن"), "الطابعة «طابعة  المخزن» غير متاحة — تأكد أنها متصلة وتعمل");
  // a name of the page's as long as a message may be: the clerk's dialog repeats its first bytes
  EXPECT_EQ(print::printer_unavailable_text(std::string(60000, 'P')),
            "الطابعة «" + std::string(80, 'P') + "\xE2\x80\xA6» غير متاحة — تأكد أنها متصلة وتعمل");
}

}  // namespace

// scale-parse: reads a scale's bytes on standard input, frames and parses them as the terminal's
// reader does, and prints one JSON object per framed line:
//   {"weight":12.345,"stable":true,"raw":"ST,GS,+0012.345kg"}   or   {"dropped":true,"raw":"…"}
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "scale/scale_line.hpp"

int main() {
  scale::LineFramer framer;
  unsigned char buf[256];
  std::string out;
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "scale-parse: %s\n", std::strerror(errno));
      return 1;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      auto line = framer.feed(buf[i]);
      if (!line) continue;
      out = scale::tool_line_json(scale::parse_framed_line(*line)).dump();
      out.push_back('\n');
      std::fwrite(out.data(), 1, out.size(), stdout);
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

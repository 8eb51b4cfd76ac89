#pragma once
// One HTTPS GET with libcurl: certificates checked against the system's store (or one named CA file
// in test builds), the proxy environment (https_proxy, no_proxy, ...), redirects followed within
// limits, and bounds on connecting, on a stalled transfer (no byte for a while), on a body that
// trickles in (fewer bytes than a minimum rate over a window), on the whole transfer and on the
// size of the body, each ending with a text that says which bound was hit.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace update {

struct HttpOptions {
  std::string accept;               // value of the Accept header
  std::string user_agent;
  std::string ca_file;              // empty: the system's certificate store
  bool https_only = true;           // the address and every redirect must be HTTPS
  long connect_timeout_s = 15;
  long stall_timeout_s = 30;        // no byte for this long ends the transfer
  uint64_t min_rate_bytes_s = 1024; // a body arriving slower than this ...
  long slow_window_s = 30;          // ... over this long, from its first byte on, ends the transfer
  long total_timeout_s = 0;         // 0: no bound on the whole transfer
  uint64_t max_body_bytes = 1 << 20;
  long max_redirects = 5;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// The response (any status) or the text of why there is none.
std::variant<HttpResponse, std::string> http_get(const std::string& url, const HttpOptions& options);

// Takes the body of a successful (2xx) answer piece by piece as it arrives; a text ends the
// transfer with that text as its failure.
using BodyWriter = std::function<std::string(const char* data, size_t len)>;

// As http_get, but the body of a 2xx answer goes to `write` instead of memory (the body of any
// other answer is dropped). The status, or the text of why there is none.
std::variant<long, std::string> http_get_to(const std::string& url, const HttpOptions& options, const BodyWriter& write);

// The standard reason phrase of a status code, "<unknown status code>" for one without.
std::string reason_phrase(long status);

}  // namespace update

#pragma once
// One HTTPS GET with libcurl: certificates checked against the system's store (or one named CA file
// in test builds), the proxy environment (https_proxy, no_proxy, ...), redirects followed within
// limits, and bounds on connecting, on a stalled transfer, on the whole transfer and on the size of
// the body, each ending with a text that says which bound was hit.
#include <cstdint>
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

// The standard reason phrase of a status code, "<unknown status code>" for one without.
std::string reason_phrase(long status);

}  // namespace update

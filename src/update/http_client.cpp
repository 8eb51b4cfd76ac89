/*
 * Performs one GET through a libcurl easy handle and turns each way it can end into a status or a
 * sentence naming the bound that was hit. http_get_to sets the handle up: on_data passes body
 * bytes through a Sink to the caller's writer, and on_progress judges the pace through a Pace.
 * After curl_easy_perform it reads the flags those two left behind, to tell apart failures that
 * libcurl reports with one code. http_get is http_get_to with a writer that collects the body in
 * memory.
 */
#include "update/http_client.hpp"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "host/core/outside_input.hpp"

namespace update {
namespace {

// curl_global_init must run before any handle is made and is not itself thread-safe, so call_once
// runs it once however many threads ask.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// Addresses come from the manifest: an error repeats only their first bytes.
constexpr std::size_t kQuotedAddressBytes = 2 * host::kQuotedPrefixBytes;

// Shared with on_data through CURLOPT_WRITEDATA: the handle to read the status from, the caller's
// writer, the size bound, the bytes seen so far, and why a write was refused.
struct Sink {
  CURL* h;
  const BodyWriter* write;
  uint64_t max;
  uint64_t received = 0;
  bool too_large = false;
  std::string write_error;
};

// Whether the connection is made (and, over HTTPS, its handshake done): the request is on its way.
bool connected(CURL* h) {
  curl_off_t at = 0;
  // PRETRANSFER_TIME_T is in microseconds and stays 0 until libcurl is about to send the request,
  // so any positive value means the connection, TLS included, is up.
  curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &at);
  return at > 0;
}

// How fast the answer arrives once connected, looked at by libcurl's progress callback (at least
// about once a second, bytes or not): no byte for the stall bound, or some bytes but fewer than the
// minimum rate over a window (from the body's first byte on), ends the transfer.
struct Pace {
  CURL* h;
  long stall_s;
  uint64_t min_rate;
  long window_s;
  Clock::time_point last_byte_at = Clock::now();
  curl_off_t seen = 0;
  // Unset until the body's first byte, so a server that has sent nothing yet is judged only by the
  // stall bound.
  std::optional<Clock::time_point> window_start;
  curl_off_t window_bytes = 0;
  // Set just before the callback returns 1; both verdicts reach the caller as
  // CURLE_ABORTED_BY_CALLBACK, so this tells them apart.
  enum { Moving, Stalled, TooSlow } verdict = Moving;
};

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* pace = static_cast<Pace*>(user);
  Clock::time_point now = Clock::now();
  if (!connected(pace->h)) {
    pace->last_byte_at = now;  // until then the connect bound applies
    return 0;
  }
  if (dlnow != pace->seen) {
    pace->seen = dlnow;
    pace->last_byte_at = now;
    if (!pace->window_start) {
      pace->window_start = now;
      pace->window_bytes = 0;
    }
  }
  // With stall_s 30, the thirtieth second after the last byte, or after connecting, ends the
  // transfer.
  if (now - pace->last_byte_at >= std::chrono::seconds(pace->stall_s)) {
    pace->verdict = Pace::Stalled;
    return 1;
  }
  if (pace->window_start && now - *pace->window_start >= std::chrono::seconds(pace->window_s)) {
    // A window in which nothing arrived is the stall bound's to judge.
    curl_off_t got = dlnow - pace->window_bytes;
    auto elapsed_s = std::chrono::duration_cast<std::chrono::seconds>(now - *pace->window_start).count();
    // With min_rate 1024 and a 30 s window, fewer than 30720 bytes since the window's start ends
    // the transfer; the first window counts from byte 0, because window_bytes starts at 0.
    if (got > 0 && static_cast<uint64_t>(got) < pace->min_rate * static_cast<uint64_t>(elapsed_s)) {
      pace->verdict = Pace::TooSlow;
      return 1;
    }
    // A fast enough window starts the next one here, counting from the bytes seen so far.
    if (got > 0) {
      pace->window_start = now;
      pace->window_bytes = dlnow;
    }
  }
  return 0;
}

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  // Bytes of every answer, 2xx or not, count against max_body_bytes, so an oversized error page is
  // refused too; too_large tells this write error apart from a writer's.
  if (sink->received + len > sink->max) {
    sink->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  sink->received += len;
  long status = 0;
  // Read at each chunk, so the bytes of a non-2xx answer are counted but never reach the writer.
  curl_easy_getinfo(sink->h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return len;  // not the body that was asked for
  sink->write_error = (*sink->write)(data, len);
  return sink->write_error.empty() ? len : 0;
}

// Frees the header list and the handle on every return path of http_get_to; h is null when
// curl_easy_init fails.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

std::variant<HttpResponse, std::string> http_get(const std::string& url, const HttpOptions& o) {
  HttpResponse resp;
  // Only 2xx bodies reach a writer, so resp.body stays empty for any other status.
  BodyWriter keep = [&resp](const char* data, size_t len) {
    resp.body.append(data, len);
    return std::string();
  };
  auto got = http_get_to(url, o, keep);
  if (auto* err = std::get_if<std::string>(&got)) return *err;
  resp.status = std::get<long>(got);
  return resp;
}

std::variant<long, std::string> http_get_to(const std::string& url, const HttpOptions& o, const BodyWriter& write) {
  global_init_once();
  Easy e;
  if (!e.h) return std::string("the HTTP client could not be set up");
  // sink and pace live in this frame, which outlasts curl_easy_perform, so the pointers handed to
  // libcurl stay valid while it calls back.
  Sink sink{e.h, &write, o.max_body_bytes};
  Pace pace{e.h, o.stall_timeout_s, o.min_rate_bytes_s, o.slow_window_s};
  // A user name and password in the address are never repeated.
  const std::string where = host::quoted_prefix(host::without_credentials(url), kQuotedAddressBytes);
  char errbuf[CURL_ERROR_SIZE] = {0};
  const char* protocols = o.https_only ? "https" : "http,https";

  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, protocols);
  // The same list applies to redirects, so with https_only a redirect to plain http fails instead
  // of being followed.
  curl_easy_setopt(e.h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e.h, CURLOPT_MAXREDIRS, o.max_redirects);
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!o.ca_file.empty()) curl_easy_setopt(e.h, CURLOPT_CAINFO, o.ca_file.c_str());
  // Keeps libcurl from using signals for its timeouts, which a program with several threads needs.
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT, o.connect_timeout_s);
  // Without this, libcurl never calls on_progress, and the stall and rate bounds would never
  // apply.
  curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &pace);
  if (o.total_timeout_s > 0) curl_easy_setopt(e.h, CURLOPT_TIMEOUT, o.total_timeout_s);
  // Lets libcurl refuse an answer whose announced length is already over the bound; on_data covers
  // answers that announce no length.
  curl_easy_setopt(e.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_body_bytes));
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
  if (!o.user_agent.empty()) curl_easy_setopt(e.h, CURLOPT_USERAGENT, o.user_agent.c_str());
  if (!o.accept.empty()) e.headers = curl_slist_append(e.headers, ("Accept: " + o.accept).c_str());
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);

  CURLcode rc = curl_easy_perform(e.h);
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  // Checked first, because on_data refuses a writer's failure and an oversized body alike, and
  // libcurl reports both as one write error; only the sink's fields say which it was.
  if (!sink.write_error.empty()) return sink.write_error;
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return "the answer from " + where + " is larger than " + std::to_string(o.max_body_bytes) + " bytes";
  if (rc == CURLE_ABORTED_BY_CALLBACK && pace.verdict == Pace::Stalled)
    return "the server of " + where + " stopped sending: nothing arrived for " + std::to_string(o.stall_timeout_s) +
           " s";
  if (rc == CURLE_ABORTED_BY_CALLBACK && pace.verdict == Pace::TooSlow)
    return "the server of " + where + " sends too slowly: less than " + std::to_string(o.min_rate_bytes_s) +
           " bytes a second for " + std::to_string(o.slow_window_s) + " s";
  // Both the connect bound and the total bound end with this code; whether the connection was made
  // tells which one was hit.
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    if (!connected(e.h))
      return "no connection to the server of " + where + " within " + std::to_string(o.connect_timeout_s) + " s";
    return "the transfer from " + where + " took longer than " + std::to_string(o.total_timeout_s) + " s";
  }
  // errbuf holds libcurl's detailed message when it wrote one, else the code's generic text is
  // used.
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  return "the request to " + where + " failed: " + detail;
}

std::string reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace update

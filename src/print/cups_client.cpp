#include "print/cups_client.hpp"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "host/linux/system_error.hpp"
#include "print/print_text.hpp"
#include "print/print_verdict.hpp"

namespace print {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string no_answer_within(Clock::duration limit) {
  auto ms = std::chrono::duration_cast<milliseconds>(limit).count();
  if (ms >= 1000 && ms % 1000 == 0) return "لم ترد خلال " + std::to_string(ms / 1000) + " ث";
  return "لم ترد خلال " + std::to_string(ms) + " مللي ث";
}

// libcups' text of the last error, or empty when it has only the no-error text (a request that a
// shut connection broke off leaves "Success").
std::string last_error_text() {
  const char* text = cupsLastErrorString();
  std::string s = trim_unicode_space(text ? text : "");
  if (s == std::strerror(0)) return {};
  return s;
}

// A connection to the scheduler. Each wait for an answer is bounded by the deadline last set
// with answer_by: past it the connection is shut, so the waiting request and every later one on
// it fail at once instead of waiting again. (A wait that libcups begins after the deadline was
// set may run past it by what the request had taken until then: libcups fixes each wait's length
// when it begins.)
class Connection {
 public:
  Connection(const CupsServer& server, Deadline deadline) {
    host_ = server.address.empty() ? std::string(cupsServer()) : server.address;
    int port = ippPort();
    // "host:port" (not a socket path, not a bracketed IPv6 address without a port).
    if (!host_.empty() && host_[0] != '/') {
      auto colon = host_.rfind(':');
      if (colon != std::string::npos && host_.find(':') == colon) {
        port = std::atoi(host_.c_str() + colon + 1);
        host_.resize(colon);
      }
    }
    auto limit = std::min<Clock::duration>(server.connect_limit, deadline - Clock::now());
    auto msec = std::chrono::duration_cast<milliseconds>(limit).count();
    if (msec <= 0) {
      why_ = no_answer_within(server.connect_limit);
      return;
    }
    int cancel = 0;
    http_ = httpConnect2(host_.c_str(), port, nullptr, AF_UNSPEC, cupsEncryption(), 1, static_cast<int>(msec), &cancel);
    if (!http_) {
      std::string why = last_error_text();
      why_ = why.empty() ? "لا ترد على " + host_ : why;
      return;
    }
    answer_limit_ = server.answer_limit;
    answer_by(std::min(Clock::now() + server.answer_limit, deadline));
  }
  ~Connection() {
    if (http_) httpClose(http_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  http_t* get() const { return http_; }
  explicit operator bool() const { return http_ != nullptr; }
  // Why there is no connection.
  const std::string& why() const { return why_; }

  void answer_by(Deadline by) {
    deadline_ = by;
    if (http_) wait_until_deadline(http_, this);
  }
  // The next answers within the scheduler's own limit, and not after `deadline`.
  void answer_within_limit(Deadline deadline) { answer_by(std::min(Clock::now() + answer_limit_, deadline)); }

  // Why the last request got no answer: our limit, the transport's error or libcups' text.
  std::string failure_reason() const {
    if (late_) return no_answer_within(answer_limit_);
    if (std::string why = last_error_text(); !why.empty()) return why;
    if (http_ && httpError(http_) != 0) return std::strerror(httpError(http_));
    return "انقطع الاتصال بـ " + host_;
  }
  // True when the request got no answer (rather than the scheduler's refusal).
  bool broken(ipp_t* response) const { return late_ || !response; }
  bool late() const { return late_; }

 private:
  // libcups' timeout is the time left until the deadline, never a slice of it: libcups asks
  // on_wait whether to go on when a wait for the head of an answer or for room to write runs out,
  // but waits for the IPP body of an answer once, for the timeout alone, and gives the answer up
  // as broken when the body has not come by then. A scheduler sends the head and the body apart
  // (cupsd does when other work comes between, as when a job ends); a short slice would turn a
  // late body into "the scheduler cannot be reached", after the scheduler had done what was asked.
  static void wait_until_deadline(http_t* http, Connection* c) {
    auto left = std::chrono::duration<double>(c->deadline_ - Clock::now()).count();
    httpSetTimeout(http, std::max(left, 0.01), &Connection::on_wait, c);
  }
  static int on_wait(http_t* http, void* self) {
    auto* c = static_cast<Connection*>(self);
    if (Clock::now() < c->deadline_) {  // keep waiting, for what is left
      wait_until_deadline(http, c);
      return 1;
    }
    c->late_ = true;
    httpShutdown(http);
    // libcups may reconnect and ask again: those waits end at once too
    httpSetTimeout(http, 0.01, &Connection::on_wait, self);
    return 0;
  }
  std::string host_;
  http_t* http_ = nullptr;
  std::string why_;
  Clock::duration answer_limit_{};
  Deadline deadline_{};
  bool late_ = false;
};

bool failed_status(ipp_status_t status) { return status > IPP_STATUS_OK_EVENTS_COMPLETE; }

std::string printer_uri(const std::string& queue) {
  char uri[1024];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                       queue.c_str()) != HTTP_URI_STATUS_OK)
    return {};
  return uri;
}

// Get-Printer-Attributes for `wanted`; nullptr when no answer came (see Connection::broken).
ipp_t* printer_attributes(Connection& http, const std::string& uri, std::initializer_list<const char*> wanted) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  std::vector<const char*> names(wanted);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(names.size()),
                nullptr, names.data());
  return cupsDoRequest(http.get(), request, "/");
}

PrinterState printer_state_of(ipp_t* response) {
  ipp_attribute_t* state = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
  return state ? static_cast<PrinterState>(ippGetInteger(state, 0)) : PrinterState::Idle;
}

std::optional<Paper> default_paper(ipp_t* response) {
  ipp_attribute_t* col = ippFindAttribute(response, "media-col-default", IPP_TAG_BEGIN_COLLECTION);
  ipp_t* size = col ? ippGetCollection(col, 0) : nullptr;
  ipp_attribute_t* dims = size ? ippFindAttribute(size, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
  ipp_t* xy = dims ? ippGetCollection(dims, 0) : nullptr;
  ipp_attribute_t* x = xy ? ippFindAttribute(xy, "x-dimension", IPP_TAG_INTEGER) : nullptr;
  ipp_attribute_t* y = xy ? ippFindAttribute(xy, "y-dimension", IPP_TAG_INTEGER) : nullptr;
  if (!x || !y || ippGetInteger(x, 0) <= 0 || ippGetInteger(y, 0) <= 0) return std::nullopt;
  ipp_attribute_t* name = ippFindAttribute(response, "media-default", IPP_TAG_ZERO);
  const char* n = name ? ippGetString(name, 0, nullptr) : nullptr;
  return Paper{n ? n : "custom", ippGetInteger(x, 0) / 100.0, ippGetInteger(y, 0) / 100.0};
}

JobReport report_job(Connection& http, const std::string& queue_uri, int job, Deadline deadline) {
  JobReport report;
  http.answer_within_limit(deadline);
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, queue_uri.c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
  ipp_t* response = cupsDoRequest(http.get(), request, "/");
  if (http.broken(response)) {
    report.why = http.failure_reason();
    ippDelete(response);
    return report;
  }
  ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
  // A job the scheduler no longer knows did not print as far as anyone can tell.
  report.job = state ? static_cast<JobState>(ippGetInteger(state, 0)) : JobState::Aborted;
  ippDelete(response);

  http.answer_within_limit(deadline);
  response = printer_attributes(http, queue_uri, {"printer-state"});
  if (http.broken(response)) {
    report.why = http.failure_reason();
  } else {
    report.reached = true;
    report.printer = printer_state_of(response);
  }
  ippDelete(response);
  return report;
}

}  // namespace

PrinterList list_printers(const CupsServer& server) {
  PrinterList out;
  Connection http(server, Clock::now() + server.connect_limit + server.answer_limit);
  if (!http) {
    out.error = scheduler_unreachable_text(http.why());
    return out;
  }
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(http.get(), &dests);
  ipp_status_t status = cupsLastError();
  if (count == 0 && failed_status(status) && status != IPP_STATUS_ERROR_NOT_FOUND) {
    cupsFreeDests(count, dests);
    if (http.late() || status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
      out.error = scheduler_unreachable_text(http.failure_reason());
    } else {
      std::string why = last_error_text();
      out.error = why.empty() ? std::string(kListFailedText) : host::clerk_error(std::string(kListFailedText) + ": ", why);
    }
    return out;
  }
  for (int i = 0; i < count; ++i) {
    std::string name = dests[i].name ? dests[i].name : "";
    if (dests[i].instance && *dests[i].instance) name += std::string("/") + dests[i].instance;
    if (!name.empty()) out.names.push_back(std::move(name));
  }
  cupsFreeDests(count, dests);
  out.ok = true;
  return out;
}

PrinterList list_printers_within(const CupsServer& server) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<PrinterList> result;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, server] {
      PrinterList list;
      try {
        list = list_printers(server);
      } catch (const std::exception& e) {
        list.error = host::clerk_error(std::string(kListFailedText) + ": ", e.what());
      }
      std::lock_guard lock(shared->mu);
      shared->result = std::move(list);
      shared->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return list_printers(server);
  }
  std::unique_lock lock(shared->mu);
  // the connect and the answers each have their bound; this one is for the whole question
  auto limit = server.connect_limit + server.answer_limit;
  if (!shared->cv.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
    PrinterList late;
    late.error = scheduler_unreachable_text(no_answer_within(limit));
    return late;
  }
  return std::move(*shared->result);
}

nlohmann::json printer_names_json(const std::vector<std::string>& names) {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& n : names) arr.push_back(valid_utf8(n));
  return arr;
}

PrinterCheck CupsSpooler::check(const std::string& printer, const std::string& queue, Deadline deadline) {
  PrinterReport report;
  PrinterCheck out;
  Connection http(server_, deadline);
  std::string uri = printer_uri(queue);
  if (!http) {
    report.why = http.why();
  } else if (uri.empty()) {
    report.reached = true;  // no queue can have that name
  } else {
    ipp_t* response = printer_attributes(
        http, uri, {"media-default", "media-col-default", "printer-is-accepting-jobs", "printer-state"});
    if (http.broken(response)) {
      report.why = http.failure_reason();
    } else {
      report.reached = true;
      report.known = !failed_status(ippGetStatusCode(response));
      if (report.known) {
        ipp_attribute_t* accepting = ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
        report.accepting = !accepting || ippGetBoolean(accepting, 0);
        report.state = printer_state_of(response);
        out.paper = default_paper(response);
      }
    }
    ippDelete(response);
  }
  out.refusal = printer_refusal(printer, report);
  return out;
}

SubmittedJob CupsSpooler::submit(const std::string& printer, const std::string& queue, const std::string& pdf_path,
                                 uint32_t copies, Deadline deadline) {
  Connection http(server_, deadline);
  if (!http) return {0, scheduler_unreachable_text(http.why())};
  std::string uri = printer_uri(queue);
  if (uri.empty()) return {0, printer_unavailable_text(printer)};
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "Mervolant");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_PDF);
  ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", static_cast<int>(copies));
  ipp_t* response = cupsDoFileRequest(http.get(), request, ("/printers/" + queue).c_str(), pdf_path.c_str());
  SubmittedJob out;
  if (http.broken(response)) {
    out.error = scheduler_unreachable_text(http.failure_reason());
  } else if (ipp_status_t status = ippGetStatusCode(response); failed_status(status)) {
    if (status == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS || status == IPP_STATUS_ERROR_NOT_FOUND) {
      out.error = printer_unavailable_text(printer);
    } else {
      std::string why = last_error_text();
      out.error = host::clerk_error(kJobFailedPrefix, why.empty() ? ippErrorString(status) : why);
    }
  } else if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) {
    out.id = ippGetInteger(id, 0);
  } else {
    out.error = std::string(kJobFailedPrefix) + "لم تُعطِ خدمة الطباعة رقماً للأمر";
  }
  ippDelete(response);
  return out;
}

std::optional<PrintOutcome> CupsSpooler::follow(const std::string& printer, const std::string& queue, int job,
                                                Deadline deadline) {
  Connection http(server_, deadline);
  if (!http) return PrintOutcome::failure(scheduler_unreachable_text(http.why()));
  std::string uri = printer_uri(queue);
  auto cancel = [&] {
    http.answer_within_limit(deadline);
    cupsCancelJob2(http.get(), queue.c_str(), job, 0);
  };
  for (;;) {
    JobVerdict verdict = judge_job(printer, report_job(http, uri, job, deadline));
    switch (verdict.kind) {
      case JobVerdict::Kind::Printed: return PrintOutcome::success();
      case JobVerdict::Kind::Failed:
        if (verdict.cancel) cancel();
        return PrintOutcome::failure(std::move(verdict.text));
      case JobVerdict::Kind::Waiting: break;
    }
    // Given up on while it still waits: it must not come out after the clerk retried or
    // skipped. The cancel has the last moment before the deadline.
    if (Clock::now() + kFollowEvery + kCancelTime >= deadline) {
      cancel();
      return std::nullopt;
    }
    std::this_thread::sleep_for(kFollowEvery);
  }
}

}  // namespace print

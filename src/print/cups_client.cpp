#include "print/cups_client.hpp"

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "print/print_text.hpp"

namespace print {
namespace {

// A connection to the scheduler with one deadline for everything asked on it: a question may take
// several requests, and a scheduler that stops answering must not cost the bound once per request.
class Connection {
 public:
  Connection(const CupsServer& server, std::string& error) {
    std::string host = server.address.empty() ? std::string(cupsServer()) : server.address;
    int port = ippPort();
    // "host:port" (not a socket path, not a bracketed IPv6 address without a port).
    if (!host.empty() && host[0] != '/') {
      auto colon = host.rfind(':');
      if (colon != std::string::npos && host.find(':') == colon) {
        port = std::atoi(host.c_str() + colon + 1);
        host.resize(colon);
      }
    }
    int cancel = 0;
    http_ = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                         static_cast<int>(server.connect_limit.count()), &cancel);
    if (!http_) {
      std::string why = trim_unicode_space(cupsLastErrorString() ? cupsLastErrorString() : "");
      error = std::string(kSchedulerUnreachablePrefix) + (why.empty() ? host : why);
      return;
    }
    deadline_ = std::chrono::steady_clock::now() + server.answer_limit;
    // Waits in short slices; past the deadline the connection is shut, so every later request
    // on it fails at once instead of waiting again.
    double slice = std::min<double>(0.25, static_cast<double>(server.answer_limit.count()) / 1000.0);
    httpSetTimeout(http_, slice, &Connection::on_wait, this);
  }
  ~Connection() {
    if (http_) httpClose(http_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  http_t* get() const { return http_; }
  explicit operator bool() const { return http_ != nullptr; }

 private:
  static int on_wait(http_t* http, void* self) {
    auto* c = static_cast<Connection*>(self);
    if (std::chrono::steady_clock::now() < c->deadline_) return 1;  // keep waiting
    httpShutdown(http);
    return 0;
  }
  http_t* http_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
};

bool failed_status(ipp_status_t status) {
  return status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND;
}

}  // namespace

PrinterList list_printers(const CupsServer& server) {
  PrinterList out;
  Connection http(server, out.error);
  if (!http) return out;
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(http.get(), &dests);
  if (count == 0 && failed_status(cupsLastError())) {
    std::string why = trim_unicode_space(cupsLastErrorString() ? cupsLastErrorString() : "");
    out.error = why.empty() ? std::string(kListFailedText) : std::string(kListFailedText) + ": " + why;
    cupsFreeDests(count, dests);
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
        list.error = std::string(kListFailedText) + ": " + e.what();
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
    late.error = std::string(kSchedulerUnreachablePrefix) + "no answer within " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
    return late;
  }
  return std::move(*shared->result);
}

nlohmann::json printer_names_json(const std::vector<std::string>& names) {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& n : names) arr.push_back(valid_utf8(n));
  return arr;
}

PrinterFacts printer_facts(const CupsServer& server, const std::string& printer) {
  std::string error;
  Connection http(server, error);
  if (!http) return {};
  // The paper is the queue's; an instance only adds options of the user's own.
  std::string queue = printer.substr(0, printer.find('/'));
  char uri[1024];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                       queue.c_str()) != HTTP_URI_STATUS_OK)
    return {};
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  const char* wanted[] = {"media-default", "media-col-default", "printer-is-accepting-jobs"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
  ipp_t* response = cupsDoRequest(http.get(), request, "/");
  PrinterFacts facts;
  if (response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
    ipp_attribute_t* accepting = ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    facts.refuses_jobs = accepting && !ippGetBoolean(accepting, 0);
    ipp_attribute_t* col = ippFindAttribute(response, "media-col-default", IPP_TAG_BEGIN_COLLECTION);
    ipp_t* size = col ? ippGetCollection(col, 0) : nullptr;
    ipp_attribute_t* dims = size ? ippFindAttribute(size, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
    ipp_t* xy = dims ? ippGetCollection(dims, 0) : nullptr;
    ipp_attribute_t* x = xy ? ippFindAttribute(xy, "x-dimension", IPP_TAG_INTEGER) : nullptr;
    ipp_attribute_t* y = xy ? ippFindAttribute(xy, "y-dimension", IPP_TAG_INTEGER) : nullptr;
    ipp_attribute_t* name = ippFindAttribute(response, "media-default", IPP_TAG_ZERO);
    if (x && y && ippGetInteger(x, 0) > 0 && ippGetInteger(y, 0) > 0) {
      const char* n = name ? ippGetString(name, 0, nullptr) : nullptr;
      facts.paper = Paper{n ? n : "custom", ippGetInteger(x, 0) / 100.0, ippGetInteger(y, 0) / 100.0};
    }
  }
  ippDelete(response);
  return facts;
}

}  // namespace print

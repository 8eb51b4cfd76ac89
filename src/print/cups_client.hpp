#pragma once
// The printing service's questions to the CUPS scheduler, each on a connection of its own with a
// bounded connect and a bounded wait for every answer, so a scheduler that hangs cannot hold a
// print or the printer list past its limits: the printer list, and the spooler that checks a
// printer, hands it a rendered page and follows the job to its end.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "print/print_engine.hpp"

namespace print {

struct CupsServer {
  std::string address;  // a host, host:port or socket path; empty: the system's (CUPS_SERVER, client.conf)
  std::chrono::milliseconds connect_limit{3000};
  std::chrono::milliseconds answer_limit{5000};
};

struct PrinterList {
  bool ok = false;
  std::vector<std::string> names;  // "queue", or "queue/instance" for the user's instances
  std::string error;
};

PrinterList list_printers(const CupsServer& server);

// The same, given up after `server.connect_limit` + `server.answer_limit` as a whole: libcups
// waits per request and may make several, so the question runs on a thread of its own and is left
// to end there when it is late.
PrinterList list_printers_within(const CupsServer& server);

// The names as a JSON array, each cleaned of invalid UTF-8.
nlohmann::json printer_names_json(const std::vector<std::string>& names);

class CupsSpooler final : public Spooler {
 public:
  explicit CupsSpooler(CupsServer server) : server_(std::move(server)) {}
  // Whether the queue exists, takes jobs and is not stopped; its default paper.
  PrinterCheck check(const std::string& printer, const std::string& queue, Deadline deadline) override;
  // One PDF document, `copies` copies, as a job of this user on the queue.
  SubmittedJob submit(const std::string& printer, const std::string& queue, const std::string& pdf_path,
                      uint32_t copies, Deadline deadline) override;
  // Asks after the job and its printer every `kFollowEvery` until the job has ended; a job still
  // waiting `kCancelTime` before the deadline is cancelled and nullopt returned.
  std::optional<PrintOutcome> follow(const std::string& printer, const std::string& queue, int job,
                                     Deadline deadline) override;

  static constexpr std::chrono::milliseconds kFollowEvery{100};
  static constexpr std::chrono::milliseconds kCancelTime{1000};

 private:
  CupsServer server_;
};

}  // namespace print

#pragma once
// The printing service's questions to the CUPS scheduler, each on a connection of its own with a
// bounded connect and a bounded wait for every answer, so a scheduler that hangs cannot hold the
// window: the printer list and a printer's default paper.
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

// The same, given up after `server.answer_limit` as a whole: libcups waits per request and may make
// several, so the question runs on a thread of its own and is left to end there when it is late.
PrinterList list_printers_within(const CupsServer& server);

// The names as a JSON array, each cleaned of invalid UTF-8.
nlohmann::json printer_names_json(const std::vector<std::string>& names);

// The printer's default paper and whether it takes jobs now; no facts when the scheduler cannot
// be asked or does not know the printer. `printer` may carry "/instance".
PrinterFacts printer_facts(const CupsServer& server, const std::string& printer);

}  // namespace print

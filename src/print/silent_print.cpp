#include "print/silent_print.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/linux/system_error.hpp"
#include "host/core/outside_input.hpp"
#include "print/print_text.hpp"

namespace print {
namespace {

using host::CommandReply;

// A folder of one print's own (0700) in the system's temporary folder for its rendered page,
// removed with what is in it once the scheduler has its copy, or when the print ends otherwise. A
// render that finishes after we gave up finds the folder gone and leaves nothing behind.
class Scratch {
 public:
  Scratch() {
    std::error_code ec;
    std::filesystem::path root = std::filesystem::temp_directory_path(ec);
    if (ec) {
      error_ = ec.message();
      return;
    }
    std::string tmpl = (root / "mervolant-print-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      error_ = std::error_code(errno, std::generic_category()).message();
      return;
    }
    dir_ = tmpl;
  }
  ~Scratch() { remove(); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& error() const { return error_; }
  std::string pdf() const { return (dir_ / "page.pdf").string(); }
  bool has_document() const {
    std::error_code ec;
    return std::filesystem::file_size(dir_ / "page.pdf", ec) > 0 && !ec;
  }
  void remove() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }

 private:
  std::filesystem::path dir_;
  std::string error_;
};

// Renders the page on the UI thread and waits for the engine's outcome until `deadline`.
CommandReply render(const SilentPrint& svc, const host::AppWindow& window, const RenderJob& job, Deadline deadline) {
  PrintChannel channel;
  PrintChannel::Receiver receiver = channel.receiver();
  // The closure owns both senders: dropped without running, it closes the channel.
  auto on_ui = [engine = svc.engine, window, job, done = channel.sender(), error = channel.sender()]() mutable {
    std::optional<std::string> failed = engine->start(window, job, std::move(done));
    if (failed) error.send(PrintOutcome::failure(std::move(*failed)));
    error.reset();
  };
  try {
    svc.post_to_ui(std::move(on_ui));
  } catch (const std::exception& e) {
    return CommandReply::failure(host::clerk_error(kWindowUnreachablePrefix, e.what()));
  }
  std::optional<PrintOutcome> got = receiver.receive_until(deadline);
  if (!got) return CommandReply::failure(kTimeoutText);
  if (got->error) return CommandReply::failure(std::move(*got->error));
  return CommandReply::success();
}

}  // namespace

CommandReply print_receipt_silent(const SilentPrint& svc, const host::AppWindow& window, const std::string& printer,
                                  uint32_t copies) {
  const Deadline deadline = std::chrono::steady_clock::now() + svc.limit;
  const std::string& name = printer;
  if (trim_unicode_space(name).empty()) return CommandReply::failure(kChoosePrinterText);
  // The name reaches the scheduler as a C string: a NUL would print on another queue than the one
  // named. No queue's name holds a control character, nor white space at its ends; the name is
  // used as it is, never trimmed.
  switch (host::name_fault(name)) {
    case host::NameFault::Control: return CommandReply::failure(kControlInPrinterText);
    case host::NameFault::EdgeSpace: return CommandReply::failure(kSpaceInPrinterText);
    case host::NameFault::None: break;
  }
  // An instance ("queue/instance") prints on its queue; its own saved options do not apply.
  std::string queue = name.substr(0, name.find('/'));
  if (!svc.engine || !svc.post_to_ui || !svc.spooler)
    return CommandReply::failure(std::string(kWindowUnreachablePrefix) + "لا محرك طباعة في هذا الإصدار");

  PrinterCheck check = svc.spooler->check(name, queue, deadline);
  if (check.refusal) return CommandReply::failure(std::move(*check.refusal));

  Scratch scratch;
  if (!scratch.error().empty())
    return CommandReply::failure(host::clerk_error(std::string(kEngineErrorPrefix) + "لا مجلد مؤقت للصفحة: ", scratch.error()));
  RenderJob job{check.paper, scratch.pdf()};
  CommandReply rendered = render(svc, window, job, deadline);
  if (!rendered.ok) return rendered;
  if (!scratch.has_document())
    return CommandReply::failure(std::string(kEngineErrorPrefix) + "لم تُكتب الصفحة");

  // A render that ended at the bound leaves the scheduler no time: that is the time-out, not the
  // scheduler's fault.
  if (std::chrono::steady_clock::now() >= deadline) return CommandReply::failure(kTimeoutText);
  SubmittedJob submitted = svc.spooler->submit(name, queue, job.pdf_path, clamp_copies(copies), deadline);
  scratch.remove();
  if (submitted.error) return CommandReply::failure(std::move(*submitted.error));
  std::optional<PrintOutcome> end = svc.spooler->follow(name, queue, submitted.id, deadline);
  if (!end) return CommandReply::failure(kTimeoutText);
  if (end->error) return CommandReply::failure(std::move(*end->error));
  return CommandReply::success();
}

}  // namespace print

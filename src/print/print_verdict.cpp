#include "print/print_verdict.hpp"

#include "host/linux/system_error.hpp"
#include "print/print_text.hpp"

namespace print {

std::string scheduler_unreachable_text(std::string_view why) {
  return host::clerk_error(kSchedulerUnreachablePrefix, why);
}

std::optional<std::string> printer_refusal(std::string_view printer, const PrinterReport& report) {
  if (!report.reached) return scheduler_unreachable_text(report.why);
  // A stopped queue still takes jobs and keeps them: the clerk would be told "printed" with
  // nothing on paper.
  if (!report.known || !report.accepting || report.state == PrinterState::Stopped)
    return printer_unavailable_text(printer);
  return std::nullopt;
}

JobVerdict judge_job(std::string_view printer, const JobReport& report) {
  using Kind = JobVerdict::Kind;
  if (!report.reached) return {Kind::Failed, scheduler_unreachable_text(report.why), false};
  switch (report.job) {
    case JobState::Completed: return {Kind::Printed, {}, false};
    case JobState::Held:
    case JobState::Stopped: return {Kind::Failed, kPrintFailedText, true};
    case JobState::Canceled:
    case JobState::Aborted: return {Kind::Failed, kPrintFailedText, false};
    case JobState::Pending:
    case JobState::Processing:
      if (report.printer == PrinterState::Stopped) return {Kind::Failed, printer_unavailable_text(printer), true};
      return {Kind::Waiting, {}, false};
  }
  // A state IPP does not define: the job did not print.
  return {Kind::Failed, kPrintFailedText, true};
}

}  // namespace print

// What the scheduler's answers mean for a silent print: only a completed job is printed; a
// stopped or refusing queue and a held, stopped, cancelled or aborted job fail, and a job given up
// on while still queued is cancelled.
#include <gtest/gtest.h>

#include "print/print_text.hpp"
#include "print/print_verdict.hpp"

namespace {

using print::JobState;
using print::JobVerdict;
using print::PrinterState;

// The one printer name both tests pass, so every expected refusal is this same text.
const std::string kUnavailable = print::printer_unavailable_text("طابعة 1");

TEST(PrintVerdict, APrinterIsPrintedOnOnlyWhenItIsThereTakesJobsAndIsNotStopped) {
  // Each report gives, in order as the case names show, whether the scheduler answered, its error,
  // whether the queue exists, whether it takes jobs, and its state.
  struct Case {
    const char* what;
    print::PrinterReport report;
    std::optional<std::string> refusal;
  } cases[] = {
      {"idle", {true, "", true, true, PrinterState::Idle}, std::nullopt},
      {"printing", {true, "", true, true, PrinterState::Processing}, std::nullopt},
      {"stopped (cupsdisable)", {true, "", true, true, PrinterState::Stopped}, kUnavailable},
      {"refusing jobs (cupsreject)", {true, "", true, false, PrinterState::Idle}, kUnavailable},
      {"no such queue", {true, "", false, false, PrinterState::Idle}, kUnavailable},
      {"scheduler not answering", {false, "لم ترد خلال 5 ث", false, false, PrinterState::Idle},
       "تعذر الاتصال بخدمة الطباعة (CUPS): لم ترد خلال 5 ث"},
  };
  // A usable printer yields no refusal (nullopt), so every refusing case is compared by its full
  // text.
  for (const auto& c : cases) EXPECT_EQ(print::printer_refusal("طابعة 1", c.report), c.refusal) << c.what;
}

TEST(PrintVerdict, OnlyACompletedJobIsPrinted) {
  using Kind = JobVerdict::Kind;
  struct Case {
    const char* what;
    print::JobReport report;
    Kind kind;
    std::string text;
    // Whether the job must be cancelled so it cannot come out after the clerk has retried or
    // skipped.
    bool cancel;
  } cases[] = {
      {"completed", {true, "", JobState::Completed, PrinterState::Idle}, Kind::Printed, "", false},
      {"pending", {true, "", JobState::Pending, PrinterState::Processing}, Kind::Waiting, "", false},
      {"processing", {true, "", JobState::Processing, PrinterState::Processing}, Kind::Waiting, "", false},
      {"held", {true, "", JobState::Held, PrinterState::Idle}, Kind::Failed, print::kPrintFailedText, true},
      {"stopped", {true, "", JobState::Stopped, PrinterState::Stopped}, Kind::Failed, print::kPrintFailedText, true},
      {"cancelled", {true, "", JobState::Canceled, PrinterState::Idle}, Kind::Failed, print::kPrintFailedText, false},
      {"aborted", {true, "", JobState::Aborted, PrinterState::Idle}, Kind::Failed, print::kPrintFailedText, false},
      {"pending on a stopped queue", {true, "", JobState::Pending, PrinterState::Stopped}, Kind::Failed, kUnavailable,
       true},
      {"a state IPP does not define", {true, "", static_cast<JobState>(42), PrinterState::Idle}, Kind::Failed,
       print::kPrintFailedText, true},
      {"scheduler gone", {false, "Connection refused", JobState::Pending, PrinterState::Idle}, Kind::Failed,
       "تعذر الاتصال بخدمة الطباعة (CUPS): رُفض الاتصال — لا يستقبل أحد على هذا العنوان والمنفذ", false},
  };
  for (const auto& c : cases) {
    JobVerdict v = print::judge_job("طابعة 1", c.report);
    EXPECT_EQ(v.kind, c.kind) << c.what;
    EXPECT_EQ(v.text, c.text) << c.what;
    EXPECT_EQ(v.cancel, c.cancel) << c.what;
  }
}

}  // namespace

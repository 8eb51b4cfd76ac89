#pragma once
// What the print scheduler's answers mean for a silent print: whether a printer may be printed
// on, what became of a job, and the texts the clerk reads. Free of libcups and GTK: the
// scheduler's client fills these records from its answers, tests write them by hand.
//
// A print is "printed" only when the scheduler says its job completed. A queue that is stopped or
// refuses jobs, and a job that is held, stopped, cancelled or aborted, are failures the clerk can
// retry or skip; a job we give up on while it still waits in the queue is cancelled, so that it
// cannot come out later beside the retried one.
#include <optional>
#include <string>
#include <string_view>

namespace print {

// IPP's printer-state and job-state values.
enum class PrinterState { Idle = 3, Processing = 4, Stopped = 5 };
enum class JobState { Pending = 3, Held = 4, Processing = 5, Stopped = 6, Canceled = 7, Aborted = 8, Completed = 9 };

// What the scheduler told of one printer. `reached` is false when it could not be asked; `why`
// then says what happened (the connection refused, no answer in time).
struct PrinterReport {
  bool reached = false;
  std::string why;
  bool known = false;  // the scheduler has a queue of that name
  bool accepting = false;
  PrinterState state = PrinterState::Idle;
};

// The text that stops a print before anything is rendered, or nullopt when the printer takes it.
std::optional<std::string> printer_refusal(std::string_view printer, const PrinterReport& report);

// What the scheduler told of a job and of the printer it waits for.
struct JobReport {
  bool reached = false;
  std::string why;
  JobState job = JobState::Pending;
  PrinterState printer = PrinterState::Idle;
};

struct JobVerdict {
  enum class Kind { Waiting, Printed, Failed };
  Kind kind = Kind::Waiting;
  std::string text;     // when failed
  bool cancel = false;  // the job is still queued and must not print later
};

JobVerdict judge_job(std::string_view printer, const JobReport& report);

// "تعذر الاتصال بخدمة الطباعة (CUPS): " and the clerk's reason for `why` (the system's text goes
// to the log)
std::string scheduler_unreachable_text(std::string_view why);

}  // namespace print

#pragma once
// The clerk's words for what the system says went wrong. A device or a service fails with the
// system's own text ("Connection refused (os error 111)", "Resource temporarily unavailable",
// "Name or service not known"); the clerk reads an Arabic reason instead, and the system's text
// goes to the program's log (standard error) beside the sentence the clerk read, for whoever
// looks after the counter.
#include <string>
#include <string_view>

namespace host {

// The Arabic reason for a system text: known by its error code ("… (os error N)"), by the
// system's message for a code or a name lookup's error, or by one of the few English texts the
// services write themselves; a text that already holds Arabic stays as it is; any other gives a
// general reason. Never empty.
std::string clerk_reason(std::string_view system_text);

// `clerk_prefix` followed by the clerk's reason for `system_text`, logging that with the system's
// own text (unless that is Arabic already, ours): what a service replies when the system refused it.
std::string clerk_error(std::string_view clerk_prefix, std::string_view system_text);

// One line on standard error: "mervolant: <what the clerk read> [<the system's text>]".
void log_system_error(std::string_view clerk_text, std::string_view system_text);

}  // namespace host

#pragma once
// A message of the program's own outside its page: a modal dialog titled "Mervolant", right to
// left, with one button; the text also goes to standard error. Returns once the clerk has answered
// it or closed it. UI thread only.
#include <string>

namespace host {

enum class MessageKind { Info, Error };

void show_native_message(const std::string& text, MessageKind kind);
// The same from a process that has not opened the display yet: false, with the text on standard
// error only, when there is no display to show it on.
bool show_message_alone(const std::string& text, MessageKind kind);

}  // namespace host

#pragma once
// A message of the program's own outside its page: a modal dialog titled "Mervolant", right to
// left, with one button; the text also goes to standard error. Returns once the clerk has answered
// it or closed it. UI thread only.
#include <string>

namespace host {

enum class MessageKind { Info, Error };

void show_native_message(const std::string& text, MessageKind kind);

}  // namespace host

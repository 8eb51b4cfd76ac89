#pragma once
// What every process of the terminal does first, before any of its libraries runs, and what a
// start that cannot use its data folder tells the clerk.
//
// Whoever starts the terminal may leave descriptors open (a launcher's files, sockets, a
// descriptor 3 with a record of its own making): none of them reaches the supervisor, the
// window's process or the engine's processes. No process of the terminal writes a core file: a
// core of the window's or the page's process holds the session token, and it would stay on the
// disk after the logout. A build that no driver controls opens its page to no inspector, whatever
// the environment asks of the engine.
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The data folder cannot be made, written or locked (a read-only profile, a folder of another
// user): the start ends with this message on screen and code 101.
inline constexpr const char* kDataFolderText =
    "تعذّر تشغيل محطة الاستلام: لا يمكن الكتابة في مجلد بيانات المحطة على هذا الجهاز. "
    "اطلب من مسؤول الجهاز إصلاح صلاحيات المجلد ثم شغّل المحطة من جديد.";

// Closes every descriptor above the standard three but those in `keep` (negative ones stand for none).
void close_inherited_descriptors(std::vector<int> keep);
inline void close_inherited_descriptors(int keep = -1) { close_inherited_descriptors(std::vector<int>{keep}); }

// Sets the core file size limit to 0, soft and hard, for this process and every one it starts.
void forbid_core_files();

// Whether the engine reads `name` from the environment to let other processes inspect its pages
// (WEBKIT_INSPECTOR_SERVER, WEBKIT_INSPECTOR_HTTP_SERVER, and any other WEBKIT_INSPECTOR_…).
bool is_inspector_variable(std::string_view name);

// Removes every such variable from this process's environment; gives the names removed.
std::vector<std::string> clear_inspector_variables();

}  // namespace host

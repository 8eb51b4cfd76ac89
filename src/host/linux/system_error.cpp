/*
 * Turns a system's error text into an Arabic reason for the clerk and logs the original text
 * beside it. clerk_reason tries each source in turn and stops at the first match. Text already
 * holding Arabic passes through unchanged. A trailing "(os error N)" is looked up by N. Otherwise
 * the text is compared whole against the system's message for each listed errno, then each lookup
 * error, then the services' own English texts. Anything else gets a general reason. clerk_error
 * adds a prefix and logs only non-Arabic input.
 */
#include "host/linux/system_error.hpp"

#include <netdb.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace host {
namespace {

// Tables of these are searched front to back, so the first entry with a code wins; several codes
// may share one text.
struct Reason {
  int code;
  const char* text;
};

// The errors a scale's port or socket and the print scheduler's connection meet.
constexpr Reason kErrnoReasons[] = {
    {ECONNREFUSED, "رُفض الاتصال — لا يستقبل أحد على هذا العنوان والمنفذ"},
    {ETIMEDOUT, "انتهت مهلة الاتصال"},
    {EHOSTUNREACH, "لا يمكن الوصول إلى هذا العنوان على الشبكة"},
    {EHOSTDOWN, "الطرف الآخر متوقف — لا يرد"},
    {ENETUNREACH, "الشبكة لا تصل إلى هذا العنوان"},
    {ENETDOWN, "الشبكة متوقفة"},
    {ECONNRESET, "قطع الطرف الآخر الاتصال"},
    {ECONNABORTED, "أُلغي الاتصال"},
    {EPIPE, "انقطع الاتصال"},
    {ENOENT, "غير موجود على الجهاز — تأكد من التوصيل والاسم"},
    {EACCES, "لا توجد صلاحية للوصول إليه"},
    {EPERM, "لا توجد صلاحية للوصول إليه"},
    {EAGAIN, "مستخدم الآن من برنامج آخر"},
    {EBUSY, "مشغول — مستخدم من برنامج آخر"},
    {ENOTTY, "ليس منفذاً تسلسلياً"},
    {ENODEV, "الجهاز غير موصّل"},
    {ENXIO, "الجهاز غير موصّل"},
    {EIO, "خطأ في القراءة من الجهاز — الجهاز لا يستجيب"},
    {EINVAL, "قيمة غير مقبولة في الإعدادات"},
    {EADDRNOTAVAIL, "العنوان غير متاح على هذا الجهاز"},
    {EAFNOSUPPORT, "نوع العنوان غير مدعوم"},
    {EMFILE, "ملفات مفتوحة أكثر من اللازم"},
    {ENFILE, "ملفات مفتوحة أكثر من اللازم"},
    {ENOMEM, "الذاكرة لا تكفي"},
    {ENOSPC, "لا توجد مساحة على القرص"},
    {EROFS, "القرص للقراءة فقط"},
    {EBADF, "خطأ داخلي في الاتصال"},
    {EINTR, "قُطعت العملية"},
};

// A name lookup's errors (getaddrinfo).
constexpr Reason kLookupReasons[] = {
    {EAI_NONAME, "الاسم غير معروف"},
    {EAI_AGAIN, "لم يرد خادم الأسماء"},
    {EAI_FAIL, "فشل خادم الأسماء"},
    {EAI_NODATA, "لا يوجد عنوان لهذا الاسم"},
    {EAI_ADDRFAMILY, "لا يوجد عنوان من هذا النوع لهذا الاسم"},
    {EAI_SERVICE, "عنوان غير صالح"},
    {EAI_FAMILY, "عنوان غير صالح"},
    {EAI_SOCKTYPE, "عنوان غير صالح"},
    {EAI_BADFLAGS, "عنوان غير صالح"},
    {EAI_MEMORY, "الذاكرة لا تكفي"},
};

// What the services themselves write in English.
struct Own {
  const char* system;
  const char* text;
};
constexpr Own kOwnReasons[] = {
    {"connection timed out", "انتهت مهلة الاتصال"},
    {"read failed", "تعذرت القراءة من الجهاز"},
};

constexpr const char* kUnknownReason = "خطأ من النظام — التفاصيل في سجل البرنامج";

std::string message_of(int code) {
  char buf[256];
  // The GNU strerror_r may return its own static string rather than filling buf, so only the
  // returned pointer is read.
  const char* msg = strerror_r(code, buf, sizeof buf);  // the GNU form: thread-safe
  // Trailing whitespace is trimmed so the exact comparison in clerk_reason can match.
  std::string s = msg ? msg : "";
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  return s;
}

const char* errno_reason(int code) {
  // Folds EWOULDBLOCK into EAGAIN so both get the "in use by another program" reason.
  if (code == EWOULDBLOCK) code = EAGAIN;
  for (const Reason& r : kErrnoReasons) {
    if (r.code == code) return r.text;
  }
  return nullptr;
}

// Arabic letters are two bytes in UTF-8, led by 0xD8 to 0xDB.
bool holds_arabic(std::string_view s) {
  for (unsigned char c : s) {
    // A byte from 0xD8 to 0xDB can only be a lead byte, never a continuation byte (0x80–0xBF), so
    // one such byte is enough.
    if (c >= 0xD8 && c <= 0xDB) return true;
  }
  return false;
}

// The code of a text that ends "(os error N)".
bool os_error_code(std::string_view s, int& code) {
  constexpr std::string_view tag = " (os error ";
  if (s.empty() || s.back() != ')') return false;
  auto at = s.rfind(tag);
  if (at == std::string_view::npos) return false;
  // For "Connection refused (os error 111)", digits is "111", without the closing parenthesis. An
  // empty or non-numeric tail makes from_chars fail or stop early, and the function returns false.
  std::string_view digits = s.substr(at + tag.size(), s.size() - 1 - at - tag.size());
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  return ec == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

std::string clerk_reason(std::string_view system_text) {
  if (holds_arabic(system_text)) return std::string(system_text);
  int code = 0;
  if (os_error_code(system_text, code)) {
    if (const char* r = errno_reason(code)) return r;
    // An N with no table entry still gives the clerk its number.
    return "خطأ من النظام رقم " + std::to_string(code);
  }
  for (const Reason& r : kErrnoReasons) {
    // Needs an exact match; a message with added context falls through to kUnknownReason.
    if (system_text == message_of(r.code)) return r.text;
  }
  for (const Reason& r : kLookupReasons) {
    if (system_text == gai_strerror(r.code)) return r.text;
  }
  for (const Own& o : kOwnReasons) {
    if (system_text == o.system) return o.text;
  }
  return kUnknownReason;
}

std::string clerk_error(std::string_view clerk_prefix, std::string_view system_text) {
  std::string said = std::string(clerk_prefix) + clerk_reason(system_text);
  // Arabic input is the program's own wording, so it is not logged as a system error.
  if (!holds_arabic(system_text)) log_system_error(said, system_text);
  return said;
}

void log_system_error(std::string_view clerk_text, std::string_view system_text) {
  // one call, so that lines of two threads never interleave
  std::string line = "mervolant: " + std::string(clerk_text) + " [" + std::string(system_text) + "]\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace host

#pragma once
// Texts of the printing service and the small text rules its answers follow: printer names are
// trimmed of Unicode white space and carried as valid UTF-8 only.
#include <cstdint>
#include <string>
#include <string_view>

namespace print {

inline constexpr const char* kChoosePrinterText = "اختر الطابعة من إعدادات الطباعة";
inline constexpr const char* kWindowUnreachablePrefix = "تعذر الوصول لنافذة التطبيق للطباعة: ";
inline constexpr const char* kTimeoutText = "انتهت مهلة انتظار الطابعة";
inline constexpr const char* kEngineErrorPrefix = "خطأ في محرك الطباعة: ";
inline constexpr const char* kJobFailedPrefix = "فشل أمر الطباعة: ";
inline constexpr const char* kPrintFailedText = "فشلت الطباعة — راجع الطابعة وأعد المحاولة";
inline constexpr const char* kListFailedText = "فشل جلب الطابعات من النظام";
inline constexpr const char* kSchedulerUnreachablePrefix = "تعذر الاتصال بخدمة الطباعة (CUPS): ";
inline constexpr const char* kControlInPrinterText = "اسم الطابعة غير صالح: فيه حرف تحكم";
inline constexpr const char* kSpaceInPrinterText = "اسم الطابعة غير صالح: في أوله أو آخره فراغ";

// "الطابعة «name» غير متاحة — تأكد أنها متصلة وتعمل", a long name quoted by its prefix
std::string printer_unavailable_text(std::string_view printer);

// The text without the Unicode White_Space characters at both ends; inner ones stay. Invalid
// UTF-8 is left as it is (it is never white space).
std::string trim_unicode_space(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid
// subpart, as the Unicode standard recommends).
std::string valid_utf8(std::string_view bytes);

// The number of copies a silent print makes: 0 gives 1, more than 20 give 20.
uint32_t clamp_copies(uint32_t requested);

}  // namespace print

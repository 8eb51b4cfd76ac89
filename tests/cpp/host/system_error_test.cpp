/*
 * Checks how raw system error texts become the clerk's readable reasons: clerk_reason maps a known
 * text to a fixed message, and clerk_error adds a prefix to that message and writes the raw text
 * to standard error.
 */
#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/linux/system_error.hpp"

namespace {

// The clerk reads every system error in Arabic, whichever way the system wrote it.
TEST(SystemError, TheClerksReasonForWhatTheSystemSaid) {
  // Each pair is the system's text and the reason expected. An "(os error N)" suffix or strerror's
  // own wording gives the same reason. An errno with no message of its own keeps its number, 8
  // here, in a generic reason. An unknown text, an empty one or a non-numeric code gets the
  // generic reason that points to the log. Arabic text comes back unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Connection refused (os error 111)", "رُفض الاتصال — لا يستقبل أحد على هذا العنوان والمنفذ"},
      {std::strerror(ECONNREFUSED), "رُفض الاتصال — لا يستقبل أحد على هذا العنوان والمنفذ"},
      {"Resource temporarily unavailable", "مستخدم الآن من برنامج آخر"},
      {std::strerror(EWOULDBLOCK), "مستخدم الآن من برنامج آخر"},
      {"No such file or directory", "غير موجود على الجهاز — تأكد من التوصيل والاسم"},
      {"Connection reset by peer (os error 104)", "قطع الطرف الآخر الاتصال"},
      {"Host is down", "الطرف الآخر متوقف — لا يرد"},
      {"Input/output error (os error 5)", "خطأ في القراءة من الجهاز — الجهاز لا يستجيب"},
      {"Device or resource busy (os error 16)", "مشغول — مستخدم من برنامج آخر"},
      {"Permission denied (os error 13)", "لا توجد صلاحية للوصول إليه"},
      {gai_strerror(EAI_NONAME), "الاسم غير معروف"},
      {"connection timed out", "انتهت مهلة الاتصال"},
      {"Exec format error (os error 8)", "خطأ من النظام رقم 8"},
      {"client-error-not-possible", "خطأ من النظام — التفاصيل في سجل البرنامج"},
      {"", "خطأ من النظام — التفاصيل في سجل البرنامج"},
      {"انقطع الاتصال بالميزان", "انقطع الاتصال بالميزان"},
      {"Connection refused (os error x)", "خطأ من النظام — التفاصيل في سجل البرنامج"},
  };
  for (const auto& [system, clerk] : cases) EXPECT_EQ(host::clerk_reason(system), clerk) << system;
}

TEST(SystemError, TheSystemsTextGoesToTheLog) {
  testing::internal::CaptureStderr();
  std::string said = host::clerk_error("تعذر الاتصال بالميزان 127.0.0.1:4001 — ", "Connection refused (os error 111)");
  // Only the first call logs. A text that is already the clerk's own comes back after its prefix
  // and adds nothing to standard error, so the captured log holds a single line.
  std::string ours = host::clerk_error("انقطع: ", "انقطع الاتصال بالميزان");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "تعذر الاتصال بالميزان 127.0.0.1:4001 — رُفض الاتصال — لا يستقبل أحد على هذا العنوان والمنفذ");
  EXPECT_EQ(ours, "انقطع: انقطع الاتصال بالميزان");
  EXPECT_EQ(log, "mervolant: " + said + " [Connection refused (os error 111)]\n");
}

}  // namespace

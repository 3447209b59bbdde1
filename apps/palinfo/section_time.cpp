// [time]: the local time as the library reads it, in the user's formats.
#include <windows.h>

#include <cstdio>
#include <string>

#include "pal/datetime.h"
#include "palinfo.h"

namespace palinfo {
namespace {

namespace DateTime = Tessmark::Meridox::PAL::DateTime;

std::wstring orNone(const std::wstring& text) { return text.empty() ? L"(none)" : quoted(text); }

int timeSection() {
  const SYSTEMTIME now = DateTime::getLocalTime();
  wchar_t text[64];
  std::swprintf(text, 64, L"%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  field(L"local time", text);
  const tm local = DateTime::toStdTm(now);
  field(L"short date", orNone(DateTime::getShortDateString(local)));
  field(L"long date", orNone(DateTime::getFormattedDateString(local, L"dddd, MMMM d, yyyy")));
  field(L"time", orNone(DateTime::getFormattedTimeString(local, nullptr)));
  field(L"wcsftime %c", orNone(DateTime::wcsftime(L"%c", local)));
  const std::int64_t seconds = DateTime::convertUTCtmTotime_t(DateTime::convertLocalToUTC(local));
  field(L"seconds since 1970", std::to_wstring(seconds));
  return kOk;
}

const bool registered =
    addSection({L"time", L"the local time in the user's date and time formats", timeSection});

}  // namespace
}  // namespace palinfo

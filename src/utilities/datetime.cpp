#include "pal/datetime.h"

#include "utilities/time_format.h"

#include <windows.h>
#include <oleauto.h>

#include <cstdlib>
#include <cwchar>
#include <time.h>

namespace Tessmark::Meridox::PAL::DateTime {
namespace {

// 100 ns intervals from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000LL;
constexpr std::int64_t kIntervalsPerSecond = 10000000LL;

tm fromSystemTime(const SYSTEMTIME& time) {
  tm out = {};
  out.tm_sec = time.wSecond;
  out.tm_min = time.wMinute;
  out.tm_hour = time.wHour;
  out.tm_mday = time.wDay;
  out.tm_mon = time.wMonth - 1;
  out.tm_year = time.wYear - 1900;
  out.tm_wday = time.wDayOfWeek;
  out.tm_yday = 0;
  out.tm_isdst = -1;
  return out;
}

std::wstring upToZero(const wchar_t* buffer, int result) {
  if (result <= 0) return std::wstring();
  return std::wstring(buffer);
}

}  // namespace

tm toStdTm(const SYSTEMTIME& time) { return fromSystemTime(time); }

SYSTEMTIME toSystemTime(const tm& time) {
  SYSTEMTIME out = {};
  if (time.tm_year == 0 && time.tm_mon == 0 && time.tm_mday == 0) return out;
  out.wYear = static_cast<WORD>(time.tm_year + 1900);
  out.wMonth = static_cast<WORD>(time.tm_mon + 1);
  out.wDay = static_cast<WORD>(time.tm_mday);
  out.wHour = static_cast<WORD>(time.tm_hour);
  out.wMinute = static_cast<WORD>(time.tm_min);
  out.wSecond = static_cast<WORD>(time.tm_sec);
  out.wMilliseconds = 0;
  out.wDayOfWeek = static_cast<WORD>(time.tm_wday);
  return out;
}

std::int64_t to_time_t(const FILETIME& time) {
  const std::int64_t intervals = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (intervals - kEpochDifference) / kIntervalsPerSecond;
}

FILETIME toFILETIME(const std::int64_t& time) {
  FILETIME out{};
  std::int64_t signedIntervals = 0;
  // Past about 29,000 years the product overflows; before 1601 there is no file time.
  if (__builtin_mul_overflow(time, kIntervalsPerSecond, &signedIntervals) ||
      __builtin_add_overflow(signedIntervals, kEpochDifference, &signedIntervals) || signedIntervals < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return out;
  }
  const auto intervals = static_cast<std::uint64_t>(signedIntervals);
  out.dwLowDateTime = static_cast<DWORD>(intervals & 0xFFFFFFFFu);
  out.dwHighDateTime = static_cast<DWORD>(intervals >> 32);
  return out;
}

SYSTEMTIME getLocalTime() {
  const __time64_t now = _time64(nullptr);
  tm local = {};
  _localtime64_s(&local, &now);
  return toSystemTime(local);
}

bool parseDateTime(const wchar_t* text, tm& out) {
  DATE date = 0;
  // The SDK's declaration takes a writable pointer; the text is not changed.
  std::wstring copy = text ? text : L"";
  if (FAILED(VarDateFromStr(copy.data(), LOCALE_USER_DEFAULT, 0, &date))) return false;
  SYSTEMTIME time = {};
  if (!VariantTimeToSystemTime(date, &time)) return false;
  out = fromSystemTime(time);
  return true;
}

std::wstring getShortDateString(tm time) {
  const SYSTEMTIME date = toSystemTime(time);
  wchar_t buffer[256] = {};
  const int result = GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr,
                                     buffer, 256, nullptr);
  buffer[255] = L'\0';
  return upToZero(buffer, result);
}

std::wstring getLocaleShortDateString(tm time) { return getShortDateString(time); }

std::wstring getFormattedDateString(tm time, const wchar_t* format) {
  const SYSTEMTIME date = toSystemTime(time);
  wchar_t buffer[256] = {};
  const int result =
      GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &date, format, buffer, 256, nullptr);
  buffer[255] = L'\0';
  return upToZero(buffer, result);
}

std::wstring getFormattedTimeString(tm time, const wchar_t* format) {
  const SYSTEMTIME date = toSystemTime(time);
  wchar_t buffer[256] = {};
  const int result = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &date, format, buffer, 256);
  buffer[255] = L'\0';
  return upToZero(buffer, result);
}

std::int64_t convertUTCtmTotime_t(tm utc) {
  // A UTC time has no daylight saving: any flag is read as 0, so that a set flag cannot
  // shift the result by an hour.
  utc.tm_isdst = 0;
  const __time64_t local = _mktime64(&utc);
  const __time64_t now = _time64(nullptr);
  tm nowUtc = {};
  _gmtime64_s(&nowUtc, &now);
  const std::int32_t offset = static_cast<std::int32_t>(now - _mktime64(&nowUtc));
  return local + offset;
}

tm convertUTCToLocal(tm utc) {
  const __time64_t time = convertUTCtmTotime_t(utc);
  tm out = {};
  _localtime64_s(&out, &time);
  return out;
}

tm convertLocalToUTC(tm local) {
  const __time64_t time = _mktime64(&local);
  tm out = {};
  _gmtime64_s(&out, &time);
  return out;
}

std::wstring wcsftime(const wchar_t* format, const tm& time) {
  // Windows' runtime reports a null format to the (no-op) handler; Wine's crashes on it.
  if (!format) return std::wstring();
  return detail::formatTime(format, time, _set_invalid_parameter_handler, ::wcsftime);
}

}  // namespace Tessmark::Meridox::PAL::DateTime

/// \file
/// Date and time: conversions between the C runtime's tm, SYSTEMTIME, FILETIME and 64-bit
/// seconds since 1970; UTC and local time; parsing and formatting in the user's locale.
#pragma once

#include <windows.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "pal/export.h"

namespace Tessmark::Meridox::PAL::DateTime {

/// Fields copied; month and year rebased; day of year 0; daylight-saving flag -1 (unknown).
MXPAL_API tm toStdTm(const SYSTEMTIME& time);
/// A tm whose year, month and day are all 0 is the empty date: an all-zero SYSTEMTIME.
/// Otherwise fields copied and rebased, milliseconds 0.
MXPAL_API SYSTEMTIME toSystemTime(const tm& time);
/// Whole seconds since 1970, truncated toward zero.
MXPAL_API std::int64_t to_time_t(const FILETIME& time);
/// Seconds since 1970 as a file time. A time before 1601 or past the largest file time (a
/// 64-bit signed count of 100 ns) gives the zero file time with last error 87.
MXPAL_API FILETIME toFILETIME(const std::int64_t& time);
/// The current local time, to the second.
MXPAL_API SYSTEMTIME getLocalTime();

/// A date (and time) text in the user's locale; false, with out untouched, when unreadable.
MXPAL_API bool parseDateTime(const wchar_t* text, tm& out);

/// The user's short date format; empty when the date cannot be formatted.
MXPAL_API std::wstring getShortDateString(tm time);
MXPAL_API std::wstring getLocaleShortDateString(tm time);
/// GetDateFormatEx / GetTimeFormatEx pictures ("yyyy-MM-dd", "HH':'mm"); null: the locale's.
MXPAL_API std::wstring getFormattedDateString(tm time, const wchar_t* format);
MXPAL_API std::wstring getFormattedTimeString(tm time, const wchar_t* format);

/// A broken-down UTC time as seconds since 1970 (its daylight-saving flag is ignored).
MXPAL_API std::int64_t convertUTCtmTotime_t(tm utc);
MXPAL_API tm convertUTCToLocal(tm utc);
MXPAL_API tm convertLocalToUTC(tm local);

/// The C runtime's wcsftime; an invalid format, or a result longer than 511 characters, gives
/// an empty string and never ends the process.
MXPAL_API std::wstring wcsftime(const wchar_t* format, const tm& time);

}  // namespace Tessmark::Meridox::PAL::DateTime

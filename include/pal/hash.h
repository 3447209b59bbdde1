/// \file
/// SHA-1 digests of text as 40 lower-case hex digits, and the comparison of texts that may
/// already have been replaced by their digest.
#pragma once

#include <string>
#include <string_view>

#include "pal/export.h"

namespace Tessmark::Meridox::PAL::HashUtils {

/// The digest text of the bytes. Throws std::runtime_error("sha1 too many bytes") past 2^61
/// bytes.
MXPAL_API std::string sha1FromStringView(std::string_view bytes);
/// The digest text of the UTF-8 form of text as UnicodeConvert::wideCharToUtf8 makes it (up to
/// the first NUL, a lone surrogate as U+FFFD).
MXPAL_API std::wstring sha1FromWString(const std::wstring& text);
/// Equal texts, or one is exactly (lower case) the digest text of the other's UTF-8 form.
MXPAL_API bool representsTheSameString(const std::wstring& first, const std::wstring& second);

}  // namespace Tessmark::Meridox::PAL::HashUtils

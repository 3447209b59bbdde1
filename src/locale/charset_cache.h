// The process-wide cache of LCID -> character set answers, and the rule that turns the
// system's answers into a character set. No Win32 calls here: the system queries are passed
// in, so that the rule can be tested where the system cannot produce an answer.
#pragma once

#include <windows.h>

#include <cstdint>

#include "pal/locale.h"

namespace Tessmark::Meridox::PAL::detail {

// The system queries behind one uncached answer.
struct CharsetQueries {
  // TranslateCharsetInfo(TCI_SRCLOCALE) of the LCID: true and the GDI charset, or false.
  bool (*translate)(std::int32_t lcid, std::uint32_t* charset);
  // GetLocaleInfoW(lcid, LOCALE_IDEFAULTANSICODEPAGE) into buffer; the call's result.
  int (*defaultAnsiCodePage)(std::int32_t lcid, wchar_t* buffer, int size);
};

// The system's answer for an LCID, or CharsetUnknown when either query fails. A locale
// whose default ANSI code page is 0 (none) has the default character set.
Charset charsetFromSystem(std::int32_t lcid, const CharsetQueries& queries);

// The queries of the running system (defined with the locale services).
const CharsetQueries& systemCharsetQueries();

// 256 slots of (LCID, charset); the first ones are the fixed starting table. Lookups and
// appends take one lock. Failed answers are never stored; once full, answers are still given.
class CharsetCache {
public:
  static constexpr int kCapacity = 256;
  CharsetCache();
  CharsetCache(const CharsetCache&) = delete;
  CharsetCache& operator=(const CharsetCache&) = delete;

  Charset lookup(std::int32_t lcid, const CharsetQueries& queries);
  int size() const;
  static int startingSize();

private:
  bool find(std::int32_t lcid, Charset* answer) const;  // caller holds the lock

  struct Slot {
    std::int32_t lcid;
    std::int32_t charset;
  };
  Slot m_slots[kCapacity];
  int m_used;
  mutable SRWLOCK m_lock = SRWLOCK_INIT;
};

}  // namespace Tessmark::Meridox::PAL::detail

/*
 * Answers which character set belongs to an LCID by a linear search over slots that begin with a
 * fixed table, then by the passed-in system queries when the LCID is not there. New answers are
 * appended under the exclusive lock, and stored slots are neither changed nor removed. Once the
 * slots are full an answer is still given, but the system is asked again at the next lookup.
 */
#include "locale/charset_cache.h"

#include <cwchar>

namespace Tessmark::Meridox::PAL::detail {
namespace {

struct StartingSlot {
  std::int32_t lcid;
  std::int32_t charset;
};

constexpr StartingSlot kStartingSlots[] = {
#include "locale/charset_table.inc"
};
static_assert(sizeof(kStartingSlots) / sizeof(kStartingSlots[0]) == MXPAL_CHARSET_TABLE_SLOTS);
static_assert(MXPAL_CHARSET_TABLE_SLOTS == 160, "the starting table has 160 slots");
// The constructor copies the table without a bounds check, so this keeps it inside m_slots; 256 -
// 160 leaves 96 slots for answers learned at run time.
static_assert(MXPAL_CHARSET_TABLE_SLOTS <= CharsetCache::kCapacity);

}  // namespace

Charset charsetFromSystem(std::int32_t lcid, const CharsetQueries& queries) {
  std::uint32_t translated = 0;
  if (!queries.translate(lcid, &translated)) return CharsetUnknown;
  wchar_t codePage[256] = {};
  // The code page serves only to detect a locale without one; otherwise the translated charset is
  // the answer.
  if (queries.defaultAnsiCodePage(lcid, codePage, 256) <= 0) return CharsetUnknown;
  codePage[255] = L'\0';
  // A locale without an ANSI code page (Unicode-only locales) reports "0".
  if (std::wcstol(codePage, nullptr, 10) == 0) return CharsetDefault;
  return static_cast<Charset>(translated);
}

CharsetCache::CharsetCache() : m_slots{}, m_used(0) {
  for (const StartingSlot& slot : kStartingSlots) m_slots[m_used++] = {slot.lcid, slot.charset};
}

int CharsetCache::startingSize() { return MXPAL_CHARSET_TABLE_SLOTS; }

int CharsetCache::size() const {
  AcquireSRWLockShared(&m_lock);
  const int used = m_used;
  ReleaseSRWLockShared(&m_lock);
  return used;
}

bool CharsetCache::find(std::int32_t lcid, Charset* answer) const {
  for (int i = 0; i < m_used; ++i) {
    if (m_slots[i].lcid == lcid) {
      *answer = static_cast<Charset>(m_slots[i].charset);
      return true;
    }
  }
  return false;
}

Charset CharsetCache::lookup(std::int32_t lcid, const CharsetQueries& queries) {
  Charset answer = CharsetUnknown;
  AcquireSRWLockShared(&m_lock);
  const bool cached = find(lcid, &answer);
  ReleaseSRWLockShared(&m_lock);
  if (cached) return answer;

  // The system is asked outside the lock; a racing thread may have stored the same LCID
  // meanwhile, so look again before appending.
  answer = charsetFromSystem(lcid, queries);
  if (answer == CharsetUnknown) return answer;
  AcquireSRWLockExclusive(&m_lock);
  // Receives the racing thread's answer on a hit; only the result of find matters here.
  Charset stored;
  if (!find(lcid, &stored) && m_used < kCapacity) m_slots[m_used++] = {lcid, answer};
  ReleaseSRWLockExclusive(&m_lock);
  return answer;
}

}  // namespace Tessmark::Meridox::PAL::detail

#include <windows.h>

#include <atomic>

#include "pal/string.h"

namespace {

constexpr std::uint32_t kCodePages[45] = {
    0,    0,    1252, 1250, 0,    0,    0,   0,    1253, 0,    1254, 437,  850,  852,  855,
    857,  860,  861,  863,  864,  865,  869, 932,  0,    950,  949,  1361, 866,  1250, 1251,
    1252, 936,  1253, 1254, 1255, 1256, 1257, 874, 932,  936,  949,  950,  1361, 1200, 1258};

bool listed(std::int32_t id) { return id >= 0 && id <= 44; }

}  // namespace

std::uint32_t winCodePageFromId(code_page_id id) {
  return kCodePages[listed(id) ? id : CodePageId30];
}

code_page_id_ex::code_page_id_ex(code_page_id id)
    : m_codePage(0), m_id(listed(id) ? id : CodePageIdUnlisted) {}

code_page_id_ex::code_page_id_ex(std::uint32_t codePage) : m_codePage(codePage), m_id(0) {
  if (codePage == 0) return;
  // From the top, so that of two ids the higher one wins.
  for (std::int32_t id = 44; id >= 0; --id) {
    if (kCodePages[id] == codePage) {
      m_id = id;
      return;
    }
  }
  m_id = IsValidCodePage(codePage) ? CodePageIdUnlisted : CodePageIdInvalid;
}

code_page_id_ex::operator code_page_id() const { return static_cast<code_page_id>(m_id); }

code_page_id_ex::operator std::uint32_t() const {
  if (m_id == CodePageIdUnlisted || m_id == CodePageIdInvalid) return m_codePage;
  return winCodePageFromId(static_cast<code_page_id>(m_id));
}

bool code_page_id_ex::isValid() const { return m_id != CodePageIdInvalid; }

namespace Tessmark::Meridox::PAL {

namespace Locale {

code_page_id_ex getSystemCodePageIdEx() {
  static const code_page_id_ex answer = [] {
    CPINFOEXW info = {};
    std::uint32_t codePage = GetCPInfoExW(CP_ACP, 0, &info) ? info.CodePage : 0;
    if (codePage == CP_UTF8) {
      // A UTF-8 system: the code page the user's locale would otherwise use.
      DWORD number = 0;
      if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                         reinterpret_cast<wchar_t*>(&number), sizeof(number) / sizeof(wchar_t)) > 0)
        codePage = number;
      else
        codePage = 0;
    }
    return code_page_id_ex(codePage);
  }();
  return answer;
}

}  // namespace Locale

namespace UnicodeConvert {

bool canInterpretEncoding(code_page_id id) {
  if (id < 0 || id > 44) return false;
  // One word holds the last id asked (plus one; 0: none yet) and its answer, so that a reader
  // never pairs one id with another's answer.
  static std::atomic<std::uint32_t> memo{0};
  const std::uint32_t seen = memo.load(std::memory_order_acquire);
  if (seen != 0 && (seen >> 1) == static_cast<std::uint32_t>(id) + 1) return (seen & 1) != 0;
  const std::uint32_t codePage = winCodePageFromId(id);
  const bool answer = codePage != 0 && IsValidCodePage(codePage);
  memo.store(((static_cast<std::uint32_t>(id) + 1) << 1) | (answer ? 1u : 0u),
             std::memory_order_release);
  return answer;
}

}  // namespace UnicodeConvert
}  // namespace Tessmark::Meridox::PAL

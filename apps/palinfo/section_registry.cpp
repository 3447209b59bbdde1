// [registry]: the back-end in force; `reg` lists a key through the mxReg* family.
#include <windows.h>

#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "pal/registry.h"
#include "palinfo.h"

namespace palinfo {
namespace {

using Tessmark::Meridox::PAL::Registry::BackEndKind;

// Lists registry keys and values through the library's own functions, so the output reflects the
// back-end those functions use. The reg command splits its argument into root and sub-key, opens
// the key, asks for its counts and greatest lengths, and sizes its buffers from them. It then
// shows either one named value or all sub-keys followed by all values. Each value is read again by
// name in showValue, which chooses between decoded data, raw bytes and an error text.
int registrySection() {
  const BackEndKind kind = Tessmark::Meridox::PAL::Registry::backEndKind();
  switch (kind) {
    case BackEndKind::OperatingSystem:
      field(L"back-end", L"operating system");
      break;
    case BackEndKind::Virtual:
      field(L"back-end", L"virtual (MxWinRegistryRedirect.dll)");
      break;
    case BackEndKind::Failing:
      field(L"back-end", L"failing (virtual registry asked for, none could be made)");
      break;
  }
  field(L"virtual", mxRegIsVirtual() ? L"yes" : L"no");
  field(L"switch on command line", holdsVirtualRegistrySwitch(GetCommandLineW()) ? L"yes" : L"no");
  return kOk;
}

// Null means that the type has no name here; describeType then falls back to the number, so type 8
// prints as "type 8".
const wchar_t* typeName(DWORD type) {
  switch (type) {
    case REG_NONE: return L"REG_NONE";
    case REG_SZ: return L"REG_SZ";
    case REG_EXPAND_SZ: return L"REG_EXPAND_SZ";
    case REG_BINARY: return L"REG_BINARY";
    case REG_DWORD: return L"REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return L"REG_DWORD_BIG_ENDIAN";
    case REG_LINK: return L"REG_LINK";
    case REG_MULTI_SZ: return L"REG_MULTI_SZ";
    case REG_QWORD: return L"REG_QWORD";
    default: return nullptr;
  }
}

std::wstring describeType(DWORD type) {
  if (const wchar_t* name = typeName(type)) return name;
  return L"type " + std::to_wstring(type);
}

// The data of one value, shown safely whatever it holds.
std::wstring describeData(DWORD type, const std::vector<BYTE>& data, DWORD size) {
  // Turns raw bytes into UTF-16 units by copying, since a byte buffer should not be read through a
  // wchar_t pointer. An odd last byte is dropped: 7 bytes give 3 units. The byte count must not
  // exceed the buffer, which showValue ensures by limiting size.
  auto units = [&](DWORD bytes) {
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return text;
  };
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_LINK: {
      std::wstring text = units(size);
      // Only one closing null is removed; further nulls stay in the text and are passed to quoted.
      if (!text.empty() && text.back() == L'\0') text.pop_back();
      return quoted(text);
    }
    case REG_MULTI_SZ: {
      std::wstring all = units(size), out;
      size_t start = 0;
      // For the units A, 0, B, C, 0, 0 the first round takes A and moves start to 2, the second
      // takes BC and moves it to 5, and the third finds a null right at start and stops.
      while (start < all.size()) {
        size_t end = all.find(L'\0', start);
        // A last string without its null runs to the end of the data instead of being lost.
        if (end == std::wstring::npos) end = all.size();
        if (end == start) break;  // the closing empty string
        if (!out.empty()) out += L", ";
        out += quoted(all.substr(start, end - start));
        start = end + 1;
      }
      return L"[" + out + L"]";
    }
    case REG_DWORD:
      // A REG_DWORD of any other size leaves the switch and is shown as bytes, so exactly four
      // bytes are copied into v.
      if (size == 4) {
        DWORD v;
        std::memcpy(&v, data.data(), 4);
        wchar_t text[32];
        std::swprintf(text, 32, L"%lu (0x%08lx)", static_cast<unsigned long>(v),
                      static_cast<unsigned long>(v));
        return text;
      }
      break;
    case REG_QWORD:
      if (size == 8) {
        unsigned long long v;
        std::memcpy(&v, data.data(), 8);
        wchar_t text[48];
        std::swprintf(text, 48, L"%llu (0x%016llx)", v, v);
        return text;
      }
      break;
    default:
      break;
  }
  // Reached by types without a decoder of their own and by numbers of the wrong size.
  return hexBytes(data.data(), size);
}

void showValue(HKEY key, const std::wstring& name, DWORD maxValueLength) {
  // The two extra bytes keep the buffer from being empty when the greatest length is 0, so the
  // query gets a real pointer and not null, which would ask for the size only.
  std::vector<BYTE> data(maxValueLength + sizeof(wchar_t));
  DWORD type = REG_NONE;
  DWORD size = static_cast<DWORD>(data.size());
  // Through the library, so that badly terminated strings are reported as such.
  const LSTATUS status = mxRegQueryValueEx(key, name.c_str(), nullptr, &type, data.data(), &size);
  // A back-end may report more bytes than the buffer holds (that is one way to get 13).
  if (size > data.size()) size = static_cast<DWORD>(data.size());
  std::wstring label = name.empty() ? L"(default)" : quoted(name);
  // This status means the bytes arrived but do not form a proper string, so they are shown in hex
  // and not passed to describeData.
  if (status == ERROR_INVALID_DATA) {
    line(L"  " + label + L" " + describeType(type) + L" badly terminated: " +
         hexBytes(data.data(), size));
  } else if (status != ERROR_SUCCESS) {
    line(L"  " + label + L" " + describeType(type) + L" unreadable: " + win32Message(status));
  } else {
    line(L"  " + label + L" " + describeType(type) + L" " + describeData(type, data, size));
  }
}

// Splits at the first backslash: HKCU\Software\X gives the root HKEY_CURRENT_USER and the sub-key
// Software\X. Without a backslash the sub-key is empty and the root itself is meant. On a false
// return root is unchanged, but subKey has already been written.
bool parseRoot(const std::wstring& text, HKEY& root, std::wstring& subKey) {
  const size_t slash = text.find(L'\\');
  const std::wstring head = text.substr(0, slash);
  subKey = slash == std::wstring::npos ? L"" : text.substr(slash + 1);
  // The comparison ignores case, so hkcu works as well as HKCU.
  if (_wcsicmp(head.c_str(), L"HKCU") == 0 || _wcsicmp(head.c_str(), L"HKEY_CURRENT_USER") == 0)
    root = HKEY_CURRENT_USER;
  else if (_wcsicmp(head.c_str(), L"HKLM") == 0 ||
           _wcsicmp(head.c_str(), L"HKEY_LOCAL_MACHINE") == 0)
    root = HKEY_LOCAL_MACHINE;
  else
    return false;
  return true;
}

int regCommand(std::span<const std::wstring> args) {
  if (args.empty() || args.size() > 2) {
    error(L"reg: expected <HKCU|HKLM>\\<path> [value]");
    return kUsage;
  }
  HKEY root = nullptr;
  std::wstring subKey;
  if (!parseRoot(args[0], root, subKey)) {
    error(L"reg: the key must start with HKCU or HKLM: " + quoted(args[0]));
    return kUsage;
  }
  HKEY key = nullptr;
  // No fall-back: show the hive that was asked for.
  LSTATUS status = mxRegOpenKeyEx(root, subKey.c_str(), 0, KEY_READ, &key, false);
  if (status != ERROR_SUCCESS) {
    error(L"reg: cannot open " + quoted(args[0]) + L": " + win32Message(status));
    return kFailed;
  }
  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValueLength = 0;
  status = mxRegQueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr,
                             &values, &maxValueName, &maxValueLength, nullptr, nullptr);
  if (status != ERROR_SUCCESS) {
    error(L"reg: cannot query " + quoted(args[0]) + L": " + win32Message(status));
    mxRegCloseKey(key);
    return kFailed;
  }
  int result = kOk;
  if (args.size() == 2) {
    DWORD type = REG_NONE, size = 0;
    // A null data pointer asks only for type and size, which also settles whether the value exists
    // before it is shown.
    status = mxRegQueryValueEx(key, args[1].c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) {
      error(L"reg: no value " + quoted(args[1]) + L": " + win32Message(status));
      result = kFailed;
    } else {
      // The larger of the two lengths is used, so the buffer suits this value even if the key's
      // reported maximum is smaller.
      showValue(key, args[1], size > maxValueLength ? size : maxValueLength);
    }
  } else {
    line(quoted(args[0]) + L": " + std::to_wstring(subKeys) + L" sub-keys, " +
         std::to_wstring(values) + L" values");
    // One buffer serves both loops, hence the greater of the two name lengths; the extra units
    // leave room for the terminator.
    std::vector<wchar_t> name(std::max<DWORD>(maxSubKey, maxValueName) + 2);
    for (DWORD i = 0;; ++i) {
      // The call replaces length with the length of the name it found, so the full capacity must
      // be set again in every round.
      DWORD length = static_cast<DWORD>(name.size());
      if (mxRegEnumKeyEx(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      // After success length counts the name without its terminator, so the string is built from
      // exactly that many units.
      line(L"  " + quoted(std::wstring(name.data(), length)) + L"\\");
    }
    for (DWORD i = 0;; ++i) {
      DWORD length = static_cast<DWORD>(name.size());
      // Only the name is asked for here; showValue fetches type and data itself. The loop ends at
      // the first status other than success, which is also how the end of the list is reported.
      if (mxRegEnumValue(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      showValue(key, std::wstring(name.data(), length), maxValueLength);
    }
  }
  // A missing value sets result and comes through here instead of returning early, so the key is
  // closed on that path too.
  mxRegCloseKey(key);
  return result;
}

// Registers the section and then the command during initialisation; the command is added only if
// the section call returned true.
const bool registered =
    addSection({L"registry", L"the registry back-end in force", registrySection}) &&
    addCommand({L"reg", L"<HKCU|HKLM>\\<path> [value]",
                L"list a key's sub-keys and values, or show one value", regCommand});

}  // namespace
}  // namespace palinfo

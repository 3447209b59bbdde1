#include "fonts/catalogue_build.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <set>
#include <string_view>
#include <unordered_map>

#include "filesystem/win32_util.h"
#include "fonts/catalogue_rules.h"
#include "fonts/mapped_file.h"
#include "fonts/sfnt_names.h"
#include "fonts/text_units.h"
#include "pal/registry.h"
#include "pal/settings.h"
#include "pal/string.h"
#include "registry/owned_key.h"

namespace Tessmark::Meridox::PAL::FontUtils::Build {
namespace {

constexpr wchar_t kFontListKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
constexpr REGSAM kReadAccess = 0x20019;
constexpr DWORD kTrueType = TRUETYPE_FONTTYPE;
// Value data is read into 512 bytes, the last unit kept for a terminator.
constexpr DWORD kDataRoom = 512 - sizeof(wchar_t);
constexpr DWORD kValueNameRoom = 256;

// Names of the name table stored in the ANSI code page.
std::u16string fromAnsi(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  if (units <= 0) return {};
  std::wstring text(units, L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, text.data(), units);
  return toUnits(text);
}

std::wstring upper(std::wstring text) {
  String::toUpperLanguageInsensitive(text.data());
  return text.c_str();
}

std::wstring lowered(std::wstring text) {
  String::toLowerLanguageInsensitive(text.data());
  return text.c_str();
}

// The registry font list (HKLM, else HKCU, on the operating-system registry), read once per
// build: every font looks up one to three value names, and some scan the whole list.
class FontList {
public:
  FontList() {
    Registry::OwnedKey key(true);
    // A key missing under the machine hive is looked for under the user's.
    if (key.opened(mxRegOpenKeyExDirectReg(HKEY_LOCAL_MACHINE, kFontListKey, 0, kReadAccess, key.receive(), true)) !=
        ERROR_SUCCESS)
      return;
    m_opened = true;
    for (DWORD index = 0;; ++index) {
      wchar_t name[kValueNameRoom] = {};
      wchar_t data[kDataRoom / sizeof(wchar_t) + 1] = {};
      DWORD nameLength = kValueNameRoom, type = REG_NONE, size = kDataRoom;
      const LSTATUS status = mxRegEnumValueDirectReg(key.get(), index, name, &nameLength, nullptr, &type,
                                                     reinterpret_cast<BYTE*>(data), &size, true);
      if (status == ERROR_MORE_DATA) continue;  // too long for the buffers: never read
      if (status != ERROR_SUCCESS) break;
      Value value{std::wstring(name, std::min<DWORD>(nameLength, kValueNameRoom - 1)), {},
                  Rules::fontListText(type, data, size)};
      // Read by name, such a value would come back expanded.
      if (value.text && type == REG_EXPAND_SZ) value.text = Settings::expandEnvVars(value.text->c_str());
      value.lowerName = lowered(value.name);
      // Value names compare without regard to case, as the registry compares them.
      m_byName.emplace(upper(value.name), m_values.size());
      m_values.push_back(std::move(value));
    }
  }
  bool opened() const { return m_opened; }

  // The text of a string value; none for a missing value or another type.
  std::optional<std::wstring> text(const std::wstring& valueName) const {
    const auto found = m_byName.find(upper(valueName));
    return found == m_byName.end() ? std::nullopt : m_values[found->second].text;
  }

  // The first string value whose name holds "&" and, in lower case, the name given.
  std::optional<std::wstring> combined(const std::wstring& lowerName) const {
    for (const Value& value : m_values)
      if (value.text && value.name.find(L'&') != std::wstring::npos &&
          value.lowerName.find(lowerName) != std::wstring::npos)
        return value.text;
    return std::nullopt;
  }

private:
  struct Value {
    std::wstring name;
    std::wstring lowerName;
    std::optional<std::wstring> text;
  };
  bool m_opened = false;
  std::vector<Value> m_values;
  std::unordered_map<std::wstring, std::size_t> m_byName;
};

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isCollection(const std::wstring& path) {
  if (path.empty()) return false;
  const FileSystem::Detail::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::uint8_t head[4] = {};
  DWORD read = 0;
  return file && ReadFile(file.get(), head, 4, &read, nullptr) && read == 4 &&
         Sfnt::fileKind(head) == Sfnt::FileKind::Collection;
}

std::wstring withoutOneAt(const std::wstring& name) {
  return (!name.empty() && name.front() == L'@') ? name.substr(1) : name;
}

std::wstring alternateFileName(const std::wstring& fullName) {
  const std::wstring valueName = withoutOneAt(fullName) + L" (TrueType)";
  std::wstring alternate;
  Settings::read().getProductSettings(
      L"AltFontNames",
      [&](const Settings::Container& container) {
        if (!container.good() || !container.exists(valueName.c_str())) return true;
        // The walk hands out its own containers; reading does not change them.
        alternate = const_cast<Settings::Container&>(container).getString(valueName.c_str(), L"");
        return false;
      },
      true);
  return alternate;
}

struct Build {
  explicit Build(const SystemAnswers& given)
      : answers(given), folder(FontUtils::Build::fontsFolder()) {}
  const SystemAnswers& answers;
  FontList fontList;
  std::wstring folder;
  Charset systemCharset = CharsetUnknown;
  std::vector<std::wstring> families;
  std::size_t familyCount = 0;
  Rules::NamePairs pairs;
  std::set<std::wstring> keys;
  std::vector<FontInformation> catalogue;
};

int CALLBACK onFamily(const LOGFONTW* logFont, const TEXTMETRICW*, DWORD fontType, LPARAM context) {
  Build& build = *reinterpret_cast<Build*>(context);
  ++build.familyCount;
  const std::wstring face = logFont->lfFaceName;
  if (fontType == kTrueType && face != L"Marlett" &&
      std::find(build.families.begin(), build.families.end(), face) == build.families.end())
    build.families.push_back(face);
  return 1;
}

void readNamePairs(Build& build) {
  const std::wstring& folder = build.folder;
  WIN32_FIND_DATAW entry = {};
  const FileSystem::Detail::UniqueFind search(FindFirstFileW((folder + L"*").c_str(), &entry));
  if (!search.valid()) return;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const MappedFile file(folder + entry.cFileName);
    for (auto& [local, english] : Sfnt::namePairs(file.bytes(), build.answers.systemLcid, fromAnsi)) {
      // The table has room for as many pairs as families were counted.
      if (build.pairs.size() >= build.familyCount) return;
      build.pairs.emplace_back(fromUnits(local), fromUnits(english));
    }
  } while (FindNextFileW(search.get(), &entry));
}

// The file of a face: its registry font-list value, a combined value that names it, or the
// alternate file name of the product settings; empty when none is found. The alternate name
// is consulted only when the list opened and nothing in it matched.
std::wstring fileOfFont(const FontList& list, const std::wstring& folder, const std::wstring& fullName) {
  if (!list.opened()) return std::wstring();
  const std::wstring lookup = withoutOneAt(fullName);
  std::optional<std::wstring> value;
  for (const wchar_t* suffix : {L" (TrueType)", L" BT (TrueType)", L"BT (TrueType)"})
    if ((value = list.text(lookup + suffix))) break;
  if (value) {
    const std::wstring path = Rules::completeFontPath(Rules::withTrueTypeExtension(*value), folder);
    if (!path.empty() && isFile(path)) return path;
    const auto collection = Rules::withCollectionExtension(*value);
    if (!collection) return std::wstring();
    const std::wstring collectionPath = Rules::completeFontPath(*collection, folder);
    return (!collectionPath.empty() && isFile(collectionPath)) ? collectionPath : std::wstring();
  }
  // Faces stored together under one value ("One & Two (TrueType)").
  if (const auto combined = list.combined(lowered(lookup)))
    return Rules::completeFontPath(Rules::withTrueTypeExtension(*combined), folder);
  const std::wstring alternate = alternateFileName(fullName);
  if (!alternate.empty()) return Rules::completeFontPath(Rules::withTrueTypeExtension(alternate), folder);
  return std::wstring();
}

void addRecord(Build& build, const ENUMLOGFONTW& font) {
  const LOGFONTW& logFont = font.elfLogFont;
  FontInformation record;
  record.faceName = logFont.lfFaceName;
  record.fullName = font.elfFullName;
  record.style = font.elfStyle;

  std::wstring key = record.faceName + record.style;
  String::toUpperLanguageInsensitive(key.data());
  if (!build.keys.insert(key.c_str()).second) return;

  record.attributes.italic = logFont.lfItalic != 0;
  record.pitch = convertToFontPitchEnum(logFont.lfPitchAndFamily);
  record.family = convertToFontFamilyEnum(logFont.lfPitchAndFamily);
  record.weight = Rules::weightClass(logFont.lfWeight);

  record.filePath = fileOfFont(build.fontList, build.folder, record.fullName);
  record.fileName = Rules::fileNameOf(record.filePath);
  // The file is read once for its character set and its English name; where no name is
  // looked for, only a collection needs more than its first four bytes.
  const bool names = build.answers.systemLcid != Rules::kEnglishUs;
  const MappedFile file(names || isCollection(record.filePath) ? record.filePath : std::wstring());
  record.charset = logFont.lfCharSet;
  if (const auto language = Sfnt::collectionLanguage(file.bytes()))
    record.charset = build.answers.charsetOf(*language);

  Rules::NameSources sources{build.answers.systemLcid, std::nullopt,
                             record.charset == build.systemCharset, &build.pairs};
  if (build.answers.systemLcid != Rules::kEnglishUs) {
    if (const auto english = Sfnt::englishFamilyName(file.bytes(), toUnits(record.faceName),
                                                     build.answers.systemLcid, fromAnsi))
      sources.englishFromFile = fromUnits(*english);
  }
  record.name = Rules::catalogueName(record.faceName, sources);
  build.catalogue.push_back(std::move(record));
}

int CALLBACK onStyle(const LOGFONTW* logFont, const TEXTMETRICW*, DWORD fontType, LPARAM context) {
  if (fontType == kTrueType)
    addRecord(*reinterpret_cast<Build*>(context), *reinterpret_cast<const ENUMLOGFONTW*>(logFont));
  return 1;
}

}  // namespace

std::wstring fontsFolder() {
  wchar_t windows[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"\\FONTS\\";
  return std::wstring(windows, length) + L"\\FONTS\\";
}

std::vector<FontInformation> buildCatalogue(const SystemAnswers& answers) {
  Build build(answers);
  build.systemCharset = answers.charsetOf(answers.systemLcid);
  HDC screen = GetDC(nullptr);
  if (!screen) return {};
  EnumFontFamiliesW(screen, nullptr, onFamily, reinterpret_cast<LPARAM>(&build));
  if (answers.systemLcid != Rules::kEnglishUs && build.familyCount > 0) readNamePairs(build);
  for (const std::wstring& family : build.families)
    EnumFontFamiliesW(screen, family.c_str(), onStyle, reinterpret_cast<LPARAM>(&build));
  ReleaseDC(nullptr, screen);
  return std::move(build.catalogue);
}

}  // namespace Tessmark::Meridox::PAL::FontUtils::Build

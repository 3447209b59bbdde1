// [modules]: the plug-in loader's fixed names and this library's own module file as the module
// reader sees it; `module <file>` shows any module file and the loader's verdict on it, without
// loading it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <json/json.h>

#include "modules/image_file.h"
#include "modules/image_rules.h"
#include "modules/loader_rules.h"
#include "pal/plugins.h"
#include "palinfo.h"

namespace palinfo {
namespace {

namespace PAL = Tessmark::Meridox::PAL;
namespace Image = PAL::ModuleImage;
namespace Plugins = PAL::Plugins;

// digits is a minimum width padded with zeros, not a limit: hex(0x14C, 4) gives 0x014c, while a
// larger value simply grows. The longest result, 0x and 16 digits, fits the buffer with its
// terminator.
std::wstring hex(std::uint64_t value, int digits = 8) {
  wchar_t text[24];
  std::swprintf(text, 24, L"0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// Names read from the file, one character per byte, made safe to print. The bytes go through
// unsigned char: a plain char would turn 0x80 and above into U+FF80 and above.
std::wstring wideFromFile(std::string_view bytes) {
  std::wstring text;
  for (const unsigned char b : bytes) text += static_cast<wchar_t>(b);
  return text;
}
// The limit passed to quoted equals the reader's name limit, and one byte is one unit here, so a
// name within that limit is not shortened again. The cut mark stays outside the quotes, where it
// cannot be taken for part of the name.
std::wstring fromFile(std::string_view bytes, bool cut = false) {
  return palinfo::quoted(wideFromFile(bytes), Image::kMaxListedNameBytes) + (cut ? L" (cut)" : L"");
}
// The same characters in UTF-8, for the JSON document.
std::string utf8FromFile(std::string_view bytes) {
  // Each byte is treated as the code point of the same number, so the result is valid UTF-8
  // whatever the file holds. Byte 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
  std::string text;
  for (const unsigned char b : bytes) {
    if (b < 0x80) {
      text += static_cast<char>(b);
    } else {
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

std::wstring importedFunction(const Image::ImportedFunction& f) {
  return f.byOrdinal ? L"#" + std::to_wstring(f.ordinal) : fromFile(f.name, f.nameCut);
}

// The listings as structured members: exports by ordinal, each DLL with its names or ordinals.
void listingJson(const Image::Listing& listing) {
  // The members go into the current JSON object, and an empty listing still gives empty arrays and
  // zero counts, so a consumer finds the same members for each valid image.
  Json::Value exports(Json::arrayValue);
  for (const auto& e : listing.exports) {
    Json::Value item(Json::objectValue);
    item["ordinal"] = e.ordinal;
    if (!e.name.empty()) item["name"] = utf8FromFile(e.name);
    if (e.nameCut) item["name cut"] = true;
    // A forwarded export has no code in this module; its address leads to the forwarder text, so
    // that text is given in place of an rva.
    if (e.forwarder.empty())
      item["rva"] = e.rva;
    else
      item["forwarder"] = utf8FromFile(e.forwarder);
    exports.append(item);
  }
  output::jsonMember(L"export list", exports);
  Json::Value imports(Json::arrayValue);
  for (const auto& i : listing.imports) {
    Json::Value item(Json::objectValue);
    item["dll"] = utf8FromFile(i.dll);
    item["delayed"] = i.delayed;
    if (i.oldDelayForm) item["virtual addresses"] = true;
    Json::Value functions(Json::arrayValue);
    for (const auto& f : i.functions) {
      // Ordinals become JSON numbers and names become strings, so a function named "7" cannot be
      // confused with ordinal 7.
      if (f.byOrdinal) {
        functions.append(Json::Value(f.ordinal));
      } else {
        functions.append(utf8FromFile(f.name));
      }
    }
    item["functions"] = functions;
    if (i.overlapsListed) item["overlaps another table"] = true;
    // sharedWith is an index into listing.imports. One item is appended for each import in the
    // same order, so the index also fits the "import list" array; skipping or sorting items would
    // break it.
    if (i.sharedWith) {
      item["then as import"] = static_cast<Json::UInt64>(*i.sharedWith);
      item["from entry"] = static_cast<Json::UInt64>(i.sharedFrom);
    }
    imports.append(item);
  }
  output::jsonMember(L"import list", imports);
  output::jsonMember(L"names not listed", Json::Value(static_cast<Json::UInt64>(listing.namesNotListed)));
  output::jsonMember(L"DLLs not listed", Json::Value(static_cast<Json::UInt64>(listing.dllsNotListed)));
}

const wchar_t* statusName(std::int32_t status) {
  switch (status) {
    case Image::kValidImage: return L"PE image";
    case Image::kCoffObject: return L"COFF object file";
    case Image::kNoPeSignature: return L"DOS header without PE signature";
    default: return L"not a module";
  }
}

const wchar_t* machineName(std::uint16_t machine) {
  switch (machine) {
    case 0x8664: return L"x64";
    case 0x014C: return L"x86";
    case 0xAA64: return L"ARM64";
    case 0x01C4: return L"ARM Thumb-2";
    default: return L"other";
  }
}

// The number is kept next to the explanation, and a status without a case here is shown as the
// bare number.
std::wstring loadStatusText(std::uint32_t status) {
  switch (status) {
    case Plugins::kLoaded: return L"0 (passes)";
    case Plugins::kNoEntryPoint: return hex(status) + L" (no entry point)";
    case Plugins::kNoVersionFunction: return hex(status) + L" (no usable version function)";
    case Plugins::kOtherApiVersion: return hex(status) + L" (another API version or host executable)";
    default: return hex(status);
  }
}

// Shows as much as the status allows: an object file gets status and machine, a valid image
// everything, and anything else the status alone. The view must stay mapped during the call.
void describe(const Image::View& v) {
  field(L"status", std::to_wstring(v.status) + L" (" + statusName(v.status) + L")");
  if (v.status == Image::kCoffObject) field(L"machine", hex(v.machine, 4) + L" (" + machineName(v.machine) + L")");
  if (v.status != Image::kValidImage) return;
  field(L"machine", hex(v.machine, 4) + L" (" + machineName(v.machine) + L"), " + (v.is32Bit ? L"PE32" : L"PE32+"));
  const auto linker = Image::linkerMajorVersion(v);
  field(L"linker version", linker ? std::to_wstring(*linker) : L"(no optional header)");
  field(L"sections", std::to_wstring(v.numberOfSections));
  const Image::Listing listing = Image::list(v);
  std::size_t imported = 0, delayed = 0;
  // The conditional picks which counter to increment: three DLLs of which one is delayed give
  // imported 2 and delayed 1.
  for (const auto& i : listing.imports) (i.delayed ? delayed : imported)++;
  field(L"exports", std::to_wstring(listing.exports.size()));
  // The JSON document gets the names as structured arrays, so the indented lines of the other
  // branch must not be printed as well, or they would appear a second time as items of a field.
  if (output::jsonMode()) {
    field(L"imports", std::to_wstring(imported));
    field(L"delay imports", std::to_wstring(delayed));
    listingJson(listing);
  } else {
    for (const auto& e : listing.exports) {
      std::wstring text = L"    #" + std::to_wstring(e.ordinal) + L" " +
                          (e.name.empty() ? L"(by ordinal)" : fromFile(e.name, e.nameCut));
      text += e.forwarder.empty() ? L" at " + hex(e.rva) : L" forwarded to " + fromFile(e.forwarder);
      line(text);
    }
    // The listing may mix both kinds, so it is walked twice, once for each group. This keeps each
    // DLL under the field that counts it.
    for (const bool delay : {false, true}) {
      field(delay ? L"delay imports" : L"imports", std::to_wstring(delay ? delayed : imported));
      for (const auto& i : listing.imports) {
        if (i.delayed != delay) continue;
        std::wstring text = L"    " + fromFile(i.dll, i.dllCut) + (i.oldDelayForm ? L" (virtual addresses)" : L"") + L":";
        // "(none)" is withheld when the functions are shared with another DLL, because the line
        // about sharing then follows.
        if (i.functions.empty() && !i.sharedWith) text += L" (none)";
        line(text);
        for (const auto& f : i.functions) line(L"      " + importedFunction(f));
        if (i.overlapsListed) line(L"      then entries that overlap another table's (not listed)");
        if (i.sharedWith) {
          // The index refers to the whole listing, not to the group being printed, so the other
          // DLL may belong to the other group; hence the "(delayed)" mark.
          const auto& other = listing.imports[*i.sharedWith];
          line(L"      then the functions listed for " + fromFile(other.dll) + (other.delayed ? L" (delayed)" : L"") +
               L" from its entry " + std::to_wstring(i.sharedFrom) + L" on");
        }
      }
    }
    if (listing.namesNotListed)
      line(L"    ... " + std::to_wstring(listing.namesNotListed) + L" more not listed");
    if (listing.dllsNotListed)
      line(L"    ... " + std::to_wstring(listing.dllsNotListed) + L" more DLLs not listed");
  }
  // The order of the tests matters: the ordinal must exist before it is dereferenced, and
  // hasVersionMarker is asked last, once a missing or forwarded function has been ruled out.
  const auto ordinal = Image::exportOrdinal(v, Image::kVersionFunction);
  std::wstring marker;
  if (!ordinal)
    marker = L"no version function";
  else if (Image::functionRva(v, *ordinal, true))
    marker = L"version function forwarded";
  else
    marker = Image::hasVersionMarker(v, false) ? L"present (" + hex(Image::kApiVersion) + L")" : L"absent";
  field(L"API version marker", marker);
}

// A library file that cannot be found or read is reported as a fact: all paths return kOk, so this
// section does not turn palinfo's exit code into a failure.
int modulesSection() {
  field(L"entry point symbol", palinfo::quoted(std::wstring(Image::kEntryPoint.begin(), Image::kEntryPoint.end())));
  field(L"API version", hex(Image::kApiVersion));
  field(L"main module", hex(reinterpret_cast<std::uintptr_t>(PAL::PluginLoader::mainModuleId()), 16));
  HMODULE library = nullptr;
  // With the from-address flag the second argument is an address inside the wanted module, not a
  // name, so the module is found whatever its file is called. The reference count is left
  // unchanged, so no FreeLibrary is owed.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&PAL::PluginLoader::setHost), &library);
  wchar_t path[MAX_PATH + 1] = {};
  // A return equal to the given size means the path was truncated, so it is treated as unknown,
  // like 0 for a failure.
  const DWORD n = library ? GetModuleFileNameW(library, path, MAX_PATH) : 0;
  if (n == 0 || n >= MAX_PATH) {
    field(L"library file", L"(unknown)");
    return kOk;
  }
  field(L"library file", palinfo::quoted(path));
  // The view belongs to the mapping, which must therefore outlive v below.
  Image::FileImageMapping mapping(path);
  if (!mapping.view()) {
    field(L"status", L"not readable: " + win32Message(mapping.error()));
    return kOk;
  }
  const Image::View& v = *mapping.view();
  const auto linker = Image::linkerMajorVersion(v);
  field(L"library image", std::wstring(statusName(v.status)) + L", " + machineName(v.machine) + L", linker " +
                              (linker ? std::to_wstring(*linker) : L"?") + L", " +
                              std::to_wstring(Image::exports(v).size()) + L" exports");
  return kOk;
}

// What the loader would not find, at any depth of the module's imports, in a part of its own.
void showDependencies(const std::wstring& file) {
  // With --json this opens a new object, and later fields would land in it. That is why
  // moduleCommand calls this function last.
  heading(L"dependencies");
  const PAL::DependencyDiagnosis d = PAL::diagnoseModuleDependencies(file.c_str());
  field(L"modules read", std::to_wstring(d.modulesRead));
  field(L"complete", d.complete ? L"yes" : L"no (a bound was reached: more may be missing)");
  const std::wstring text = PAL::describeModuleDependencies(d);
  // Counts each missing module and import, plus one for an error: two modules, three imports and
  // an error give 6. It must be the last field before the loop, whose indented lines become its
  // items in JSON.
  field(L"findings", std::to_wstring(d.missingModules.size() + d.missingImports.size() + (d.error ? 1 : 0)));
  // Splits the text at line feeds and skips empty lines; min turns "not found" into the end of the
  // text. "a\n\nb" gives "a" and "b".
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find(L'\n', start), text.size());
    if (end != start) line(L"    " + text.substr(start, end - start));
    start = end + 1;
  }
}

// The exit code tells whether the file could be read, not the verdict: an incompatible module
// still returns kOk, an unreadable one kFailed.
int moduleCommand(std::span<const std::wstring> args) {
  if (args.size() != 1) {
    error(L"module: give one module file");
    return kUsage;
  }
  field(L"file", palinfo::quoted(args[0]));
  Image::FileImageMapping mapping(args[0].c_str());
  if (!mapping.view()) {
    field(L"status", L"not readable: " + win32Message(mapping.error()));
    field(L"compatible (not loaded)", L"yes (unreadable files are not judged)");
    return kFailed;
  }
  const Image::View& v = *mapping.view();
  describe(v);
  // Remembered as a plain bool because it is needed again after mapping.close(), when v must no
  // longer be used.
  const bool image = v.status == Image::kValidImage;
  if (image) {
    const auto runtime = Plugins::runtimeImports(v);
    field(L"runtime libraries", runtime == Plugins::RuntimeImports::kBoth      ? L"both (reported, 7642)"
                                : runtime == Plugins::RuntimeImports::kDebug   ? L"debug only (reported, 7643)"
                                : runtime == Plugins::RuntimeImports::kRelease ? L"release"
                                                                               : L"neither");
    // The same image is checked twice, with product 0 and with the main product, since the verdict
    // can depend on the host.
    field(L"checks before loading", loadStatusText(Plugins::checkImage(v, 0, nullptr)) + L" in a generic host, " +
                                        loadStatusText(Plugins::checkImage(v, Plugins::kMainProduct, nullptr)) +
                                        L" in the main product");
    if (Image::linkerMajorVersion(v) != 14) field(L"toolset", L"not 14: the host is asked to accept it");
  }
  // Everything that reads v has to come before this. The compatibility check and the dependency
  // search below take the path instead of the view.
  mapping.close();
  const bool compatible = PAL::PluginLoader::isBuiltWithCompatibleSDKVersion(args[0].c_str());
  field(L"compatible (not loaded)", compatible ? L"yes" : L"no");
  if (image) showDependencies(args[0]);
  return kOk;
}

// addSection returns true, so the && goes on to register the command as well; a false there would
// leave `module` unregistered.
const bool registered =
    addSection({L"modules", L"the plug-in loader's names and this library's module file as the reader sees it",
                modulesSection}) &&
    addCommand({L"module", L"<file>",
                L"a module file as the reader sees it and the plug-in loader's verdict, without loading it",
                moduleCommand});

}  // namespace
}  // namespace palinfo

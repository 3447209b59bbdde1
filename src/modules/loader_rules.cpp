#include "modules/loader_rules.h"

namespace Tessmark::Meridox::PAL::Plugins {
namespace {

wchar_t foldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool endsWithIgnoringCase(std::wstring_view text, std::wstring_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::wstring_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (foldAscii(tail[i]) != foldAscii(suffix[i])) return false;
  return true;
}

}  // namespace

std::optional<Report> reportFor(std::uint32_t status, bool qmz) {
  const int general = qmz ? kMsgQmzFailed : kMsgFailed;
  switch (status) {
    case kLoaded:
    case kFailedReported:
      return std::nullopt;
    case 126:
      return Report{kMsgModNotFound, Report::kPath, false};
    case 127:
      return Report{kMsgProcNotFound, Report::kPath, false};
    case kAlreadyLoadedDiffers:
    case kNotQmzModule:
      return Report{general, Report::kPath, false};
    case kRefusedByHost:
      return Report{general, Report::kPath, true};
    case kFatal:
      return Report{kMsgFatal, Report::kPath, false};
    case kHostGeneralFailure:
      return Report{kMsgQmzFailed, Report::kPath, true};
    case kNoEntryPoint:
      return Report{kMsgNoEntryPoint, Report::kEntryPointFileName, true};
    case kNoVersionFunction:
      return Report{kMsgNoVersionFunction, Report::kVersionFunctionPath, true};
    case kQmzRefused:
    case kOtherApiVersion:
      return Report{kMsgIncompatible, Report::kFileNameVersionIdentity, true};
    default:
      // Any other OS error is always reported; a status of the product's range that no rule
      // names (it can only come from the host) is a general failure.
      return Report{general, Report::kPath, status >= 0x20000000};
  }
}

bool isQmzModule(std::wstring_view fullPath, std::wstring_view namePart, int hostKind) {
  if (namePart.size() < 5) return false;
  if (endsWithIgnoringCase(fullPath, L".qmz")) return true;
  return hostKind == kQmzOnlyHost &&
         (endsWithIgnoringCase(fullPath, L".dll") || endsWithIgnoringCase(fullPath, L".pjr"));
}

RuntimeImports runtimeImports(const ModuleImage::View& view) {
  const bool debug = ModuleImage::importsFrom(view, "MSVCR140D.DLL");
  const bool release = ModuleImage::importsFrom(view, "MSVCR140.DLL");
  if (debug && release) return RuntimeImports::kBoth;
  if (debug) return RuntimeImports::kDebug;
  return release ? RuntimeImports::kRelease : RuntimeImports::kNeither;
}

std::uint32_t checkImage(const ModuleImage::View& view, int hostKind, const LoadedExports* loaded) {
  namespace Image = ModuleImage;
  if (loaded && !loaded->versionFunction) return kNoVersionFunction;
  const auto ordinal = Image::exportOrdinal(view, Image::kVersionFunction);
  if (!ordinal || Image::functionRva(view, *ordinal, true)) return kNoVersionFunction;
  if (hostKind != kMainProduct && Image::importsFrom(view, "mrdx.exe")) return kOtherApiVersion;
  if (hostKind != kOemProduct && Image::importsFrom(view, "zoem.exe")) return kOtherApiVersion;
  const bool entryPoint = loaded ? loaded->entryPoint : Image::exportIndex(view, Image::kEntryPoint).has_value();
  if (!entryPoint) return kNoEntryPoint;
  if (!Image::hasVersionMarker(view, false)) return kOtherApiVersion;
  return kLoaded;
}

std::optional<std::uint32_t> parseModuleType(std::wstring_view text) {
  std::size_t i = 0;
  const auto blank = [](wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); };
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  const auto digitAt = [&](std::size_t at) -> int {
    if (at >= text.size()) return -1;
    const wchar_t c = text[at];
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
  };
  // "0x" counts as a prefix only when a digit follows it; otherwise the "0" is the number.
  if (digitAt(i) == 0 && i + 1 < text.size() && (text[i + 1] == L'x' || text[i + 1] == L'X') && digitAt(i + 2) >= 0)
    i += 2;
  if (digitAt(i) < 0) return std::nullopt;
  std::uint64_t value = 0;
  bool overflow = false;
  for (int digit; (digit = digitAt(i)) >= 0; ++i) {
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFu) {
      overflow = true;
      value = 0xFFFFFFFFu;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  const auto result = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

}  // namespace Tessmark::Meridox::PAL::Plugins

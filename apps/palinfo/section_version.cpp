// palinfo version: the headers palinfo was built with and the library it has loaded.
#include "pal/version.h"
#include "palinfo.h"

namespace palinfo {
namespace {

std::wstring text(const MxPalVersion& v) {
  return std::to_wstring(v.major) + L"." + std::to_wstring(v.minor) + L"." + std::to_wstring(v.patch) + L"." +
         std::to_wstring(v.build);
}

int runVersion(std::span<const std::wstring> args) {
  if (!args.empty()) {
    error(L"version takes no arguments");
    return kUsage;
  }
  heading(L"version");
  field(L"headers", text(mxpalHeaderVersion()));
  field(L"library", text(mxpalGetLibraryVersion()));
  const bool matches = mxpalLibraryMatchesHeaders();
  field(L"library serves these headers", matches ? L"yes" : L"no (another major version, or an older minor one)");
  return matches ? kOk : kFailed;
}

const bool registered = addCommand({L"version", L"",
                                    L"the library's version as built beside the headers' (exit 1 when they do not match)",
                                    runVersion});

}  // namespace
}  // namespace palinfo

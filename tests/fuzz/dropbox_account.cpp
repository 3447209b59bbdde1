// Dropbox's account file: any bytes parse or are refused without an exception, and only the
// bytes before the first 0xFF count.
#include <span>
#include <vector>

#include "filesystem/providers/dropbox_json.h"
#include "fuzz_support.h"

using namespace Tessmark::Meridox::PAL::FileSystem::Providers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto accounts = parseDropboxAccounts(std::span(data, size));
  std::vector<std::uint8_t> longer(data, data + size);
  longer.push_back(0xFF);
  longer.insert(longer.end(), data, data + size);
  const auto again = parseDropboxAccounts(longer);
  FUZZ_CHECK(accounts.has_value() == again.has_value());
  if (!accounts) return 0;
  FUZZ_CHECK(accounts->size() == again->size());
  for (std::size_t i = 0; i < accounts->size(); ++i) {
    const DropboxAccount& a = (*accounts)[i];
    const DropboxAccount& b = (*again)[i];
    FUZZ_CHECK(a.usable == b.usable && a.subscriptionType == b.subscriptionType && a.root == b.root);
    // An account that cannot be used carries nothing that a caller could take for a root.
    if (!a.usable) FUZZ_CHECK(a.root.empty() && a.subscriptionType.empty());
  }
  return 0;
}

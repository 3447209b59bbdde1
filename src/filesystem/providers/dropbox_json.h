// Dropbox's account file: pure parsing over its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Tessmark::Meridox::PAL::FileSystem::Providers {

struct DropboxAccount {
  bool usable = false;           // "path" and "subscription_type" are both strings
  std::string subscriptionType;  // UTF-8, as stored
  std::string root;              // "root_path" for "Business" when it is a string, else "path"
};

// The accounts of the file, in member-name order; none when the text does not parse, its root
// is not an object, or walking it fails. The file counts up to its first 0xFF byte.
std::optional<std::vector<DropboxAccount>> parseDropboxAccounts(std::span<const std::uint8_t> bytes);

}  // namespace Tessmark::Meridox::PAL::FileSystem::Providers

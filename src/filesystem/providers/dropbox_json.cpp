/*
 * Turns the raw bytes of the account file into one record per top-level member of its JSON object.
 * A member that lacks the expected strings still yields a record, with usable false, and the
 * callers rely on that: configured skips such a record, while matchDropbox stops at it with an
 * error.
 */
#include "filesystem/providers/dropbox_json.h"

#include <json/json.h>

#include <algorithm>

namespace Tessmark::Meridox::PAL::FileSystem::Providers {

std::optional<std::vector<DropboxAccount>> parseDropboxAccounts(std::span<const std::uint8_t> bytes) {
  // With no 0xFF present, end is the end of the span and the whole text is parsed; valid UTF-8
  // never holds this byte.
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0xFF});
  const char* first = reinterpret_cast<const char*>(bytes.data());
  const char* last = first + (end - bytes.begin());
  // The file is outside input: jsoncpp throws on some shapes (members of a non-object, nesting
  // past its limit), and none of that may leave the library.
  try {
    Json::Value root;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    Json::Reader reader;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    if (!reader.parse(first, last, root, false) || !root.isObject()) return std::nullopt;
    std::vector<DropboxAccount> accounts;
    for (const std::string& name : root.getMemberNames()) {
      const Json::Value& entry = root[name];
      DropboxAccount account;
      if (entry.isObject()) {
        // entry is const, so a missing member reads as a null value, fails isString and adds
        // nothing to root.
        const Json::Value& path = entry["path"];
        const Json::Value& type = entry["subscription_type"];
        if (path.isString() && type.isString()) {
          account.usable = true;
          account.subscriptionType = type.asString();
          const Json::Value& rootPath = entry["root_path"];
          account.root = account.subscriptionType == "Business" && rootPath.isString() ? rootPath.asString()
                                                                                       : path.asString();
        }
      }
      accounts.push_back(std::move(account));
    }
    return accounts;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace Tessmark::Meridox::PAL::FileSystem::Providers

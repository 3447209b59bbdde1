/// \file
/// Cloud-storage clients installed on this machine: whether each is set up, and its local roots.
///
/// Everything is read from where the clients leave it (their account files, registry keys and
/// databases). What was read is kept between calls and checked on every call (registry keys by a
/// change notification, small files by their bytes, databases by their size, write time and
/// headers), so a call never answers from a configuration older than itself. Registry data is
/// read afresh on a back-end the system cannot watch (the virtual registry), and everything is
/// with MXPAL_PROVIDER_SNAPSHOT=0. Nothing of a client is written or started.
/// Registry reads go through the process's current registry back-end. An account given to the
/// account forms matches an e-mail or login when HashUtils::representsTheSameString holds, so a
/// hashed account (from a secure translated path) finds the same root as the clear one.
/// Output strings are assigned only on success; vectors are appended to, never cleared.
#pragma once

#include <string>
#include <vector>

#include "pal/export.h"

namespace Tessmark::Meridox::PAL::FileSystem {

/// The root of the first personal (resp. business) Dropbox account whose root exists.
MXPAL_API bool isDropboxPersonalConfigured(std::wstring& root);
MXPAL_API bool isDropboxBusinessConfigured(std::wstring& root);

/// Appends the roots (user folder, then synced tenant libraries) of every personal (resp.
/// business) OneDrive account whose user folder exists. scopeId and *settingsFile describe the
/// last such account that has a "cid" (scopeId is empty when the cid is too short to form one).
/// With mountIds, one scope id (or empty text) is appended per root appended, in the same order.
MXPAL_API bool isOneDrivePersonalConfigured(std::vector<std::wstring>& roots, std::wstring& scopeId,
                                            std::vector<std::wstring>* mountIds,
                                            std::wstring* settingsFile);
MXPAL_API bool isOneDriveBusinessConfigured(std::vector<std::wstring>& roots, std::wstring& scopeId,
                                            std::vector<std::wstring>* mountIds,
                                            std::wstring* settingsFile);
/// Appends the roots of the personal (resp. business) accounts whose e-mail represents account
/// (every account when it is empty).
MXPAL_API bool isOneDrivePersonalConfigured(const std::wstring& account, std::vector<std::wstring>& roots);
MXPAL_API bool isOneDriveBusinessConfigured(const std::wstring& account, std::vector<std::wstring>& roots);

/// The Google Drive root (lower case), optionally only when the signed-in e-mail represents
/// account (any account when it is empty).
MXPAL_API bool isGoogleDriveConfigured(std::wstring& root);
MXPAL_API bool isGoogleDriveConfigured(const std::wstring& account, std::wstring& root);

/// The Box root, and the login name when login is not null (left unchanged when unreadable).
MXPAL_API bool isBoxConfigured(std::wstring& root, std::wstring* login);
/// The Box root when its login is known and represents account (any login when it is empty).
MXPAL_API bool isBoxConfigured(const std::wstring& account, std::wstring& root);

/// Appends the connector's workspace folders; true when workspaces is non-empty afterwards.
MXPAL_API bool isVeltraneConfigured(std::vector<std::wstring>& workspaces);

}  // namespace Tessmark::Meridox::PAL::FileSystem

// The full-path matchers of the providers, in the order the file-source classification calls
// them. Each is given the final local path and the record to fill, and returns whether the
// path lies inside one of that provider's roots. On a match it sets the record's source and the
// fields it knows; unreadable set-ups append error texts to the source and give no match.
#pragma once

#include <string>

#include "filesystem/providers/rules.h"
#include "filesystem/providers/snapshot.h"
#include "pal/filesource.h"

namespace Tessmark::Meridox::PAL::FileSystem::Providers {

// Dropbox, given the account file to read (the caller picks the one that exists).
bool matchDropbox(ProviderCall& call, const std::wstring& accountFile, const LoweredPath& path, FileSourceInfo& info);
// The account file under %LocalAppData%, else %AppData%; none when neither exists. missingKey
// is set when %LocalAppData% is unset or a name cannot be formed.
std::wstring dropboxAccountFile(bool& missingKey);

bool matchOneDrive(ProviderCall& call, const LoweredPath& path, FileSourceInfo& info);
bool matchGoogleDrive(ProviderCall& call, const LoweredPath& path, FileSourceInfo& info);
bool matchBox(ProviderCall& call, const LoweredPath& path, FileSourceInfo& info);
bool matchBoxSync(ProviderCall& call, const LoweredPath& path, FileSourceInfo& info);
bool matchWebMobileData(const LoweredPath& path, FileSourceInfo& info);
bool matchVeltrane(ProviderCall& call, const LoweredPath& path, FileSourceInfo& info);

}  // namespace Tessmark::Meridox::PAL::FileSystem::Providers

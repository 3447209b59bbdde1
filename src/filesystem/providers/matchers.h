// The full-path matchers of the providers, in the order the file-source classification calls
// them. Each is given the final local path and the record to fill, and returns whether the
// path lies inside one of that provider's roots. On a match it sets the record's source and the
// fields it knows; unreadable set-ups append error texts to the source and give no match.
#pragma once

#include <string>

#include "pal/filesource.h"

namespace Tessmark::Meridox::PAL::FileSystem::Providers {

// Dropbox, given the account file to read (the caller picks the one that exists).
bool matchDropbox(const std::wstring& accountFile, const std::wstring& path, FileSourceInfo& info);
// The account file under %LocalAppData%, else %AppData%; none when neither exists. missingKey
// is set when %LocalAppData% is unset or a name cannot be formed.
std::wstring dropboxAccountFile(bool& missingKey);

bool matchOneDrive(const std::wstring& path, FileSourceInfo& info);
bool matchGoogleDrive(const std::wstring& path, FileSourceInfo& info);
bool matchBox(const std::wstring& path, FileSourceInfo& info);
bool matchBoxSync(const std::wstring& path, FileSourceInfo& info);
bool matchWebMobileData(const std::wstring& path, FileSourceInfo& info);
bool matchVeltrane(const std::wstring& path, FileSourceInfo& info);

}  // namespace Tessmark::Meridox::PAL::FileSystem::Providers

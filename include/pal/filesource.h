/// \file
/// Where a file comes from, independently of the machine: a local disk, a network share or a
/// cloud-storage client's folder, with the account and the path inside that source.
///
/// Text form (translated path): kind\accountType\accountId\relativePath, for example
/// Local\NULL\NULL\C:\drw\a.drw. The secure form replaces accountId by its SHA-1 text. Only the
/// kind (the text of `source` after its last "|") is written, so error texts that providers
/// leave in front of it while a record is built never reach the text.
#pragma once

#include <string>

#include "pal/export.h"

namespace Tessmark::Meridox::PAL::FileSystem {

struct FileSourceInfo {
  bool isRemoteSource = false;         ///< a network share or a provider's folder
  std::wstring source;                 ///< "Local", "Local Network", "Dropbox", "OneDrive", ...
  std::wstring accountType = L"NULL";  ///< the provider's account kind, or "NULL"
  std::wstring accountId = L"NULL";    ///< e-mail or login, or "NULL"
  std::wstring relativePath;           ///< inside the source's root; the full path for local kinds
};

/// Classifies the final form of fullPath (links resolved): network share, then the providers in
/// a fixed order (Dropbox, OneDrive, Google Drive, Box, Box Sync, web and mobile data,
/// Veltrane), else "Local". Unreadable provider set-ups leave "Error ... | " texts in source.
MXPAL_API FileSourceInfo getFileSourceInfoFromFullPath(const wchar_t* fullPath);
/// Splits a translated path at its first three backslashes; no check against the machine. A
/// text with fewer than three backslashes is a plain local path.
MXPAL_API FileSourceInfo getFileSourceInfoFromTranslatedPath(const std::wstring& translatedPath);

MXPAL_API std::wstring getTranslatedPath(const FileSourceInfo& info);
MXPAL_API std::wstring getTranslatedPath(const wchar_t* fullPath);
MXPAL_API std::wstring getSecureTranslatedPath(const FileSourceInfo& info);
MXPAL_API std::wstring getSecureTranslatedPath(const wchar_t* fullPath);
/// The secure form when the account id contains "@"; otherwise the input unchanged.
MXPAL_API std::wstring convertToSecureTranslatedPath(const wchar_t* translatedPath);

/// The local full path of the record on this machine. False when its provider is not set up
/// here; out is then the readable "source\relativePath".
MXPAL_API bool getFullPath(const FileSourceInfo& info, std::wstring& out);
MXPAL_API bool getFullPath(const std::wstring& translatedPath, std::wstring& out);

}  // namespace Tessmark::Meridox::PAL::FileSystem

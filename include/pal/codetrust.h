/// \file
/// Code trust: the folders a host may load code from without asking, the Authenticode check of
/// a signed file, the signature check of a Lisp source file, and substituted drives.
///
/// Nothing here shows or logs anything: every answer is the result.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <string>
#include <vector>

#include "pal/export.h"

namespace Tessmark::Meridox::PAL::CodeTrust {

/// Results of the signature checks.
enum SignatureResult : int {
  SignatureValid = 0,      ///< signed, and the signature verifies and is trusted
  SignatureNotTrusted = 1, ///< signed, but not trusted or not valid
  SignatureMissing = -1,   ///< not signed, or the check could not be made
};

/// A copy of the default trusted folders, upper-cased and without trailing separators, in this
/// order: the Program Files folder; the host executable's folder unless it lies inside a Program
/// Files folder; that folder as reached through a substituted drive, when it is one; the 32-bit
/// Program Files folder. Only non-empty entries are listed. A folder is "inside" another only
/// by whole path elements ("C:\PROGRAM FILES EVIL" is not inside "C:\PROGRAM FILES").
/// Built on the first call (concurrent first calls wait for one build) and never rebuilt. The
/// argument is ignored.
MXPAL_API std::vector<std::wstring> getDefaultTrustedPaths(const wchar_t* ignored);

/// Authenticode verification of the file's embedded signature, without revocation checks and
/// without any user interface. A SignatureResult.
MXPAL_API int verifyEmbeddedSignature(const wchar_t* filePath);

/// The Lisp source signature check through the LispSignature component (COM must already be
/// initialised on the calling thread). SignatureMissing when the component cannot be created
/// or says the file is not signed. Throws _com_error only when the path cannot be copied into a
/// BSTR for lack of memory.
MXPAL_API int verifyLispFileSignature(const wchar_t* filePath);

/// When path starts with a drive that stands for a folder (a substitution, local or on a share),
/// replaces the drive by that folder and returns true. The path is made absolute on its own
/// drive first, so ".." never climbs out of the substituted folder. False, with path unchanged,
/// for ordinary drives, relative paths and results longer than 259 characters.
MXPAL_API bool expandSubstitutedDrive(std::wstring& path);

/// The Lisp signature component: an in-process COM server outside this library.
/// {2551F748-CF65-47E3-A482-D527FD1BAC15}
inline constexpr CLSID kLispSignatureClassId = {
    0x2551F748, 0xCF65, 0x47E3, {0xA4, 0x82, 0xD5, 0x27, 0xFD, 0x1B, 0xAC, 0x15}};
/// {263DFED8-EFB5-48FF-A764-A9E007D7E8AE}
inline constexpr IID kLispSignatureInterfaceId = {
    0x263DFED8, 0xEFB5, 0x48FF, {0xA7, 0x64, 0xA9, 0xE0, 0x07, 0xD7, 0xE8, 0xAE}};

/// The component's interface. Its table of operations is a contract: the IUnknown operations
/// occupy slots 0 to 2, isSigned slot 3 and isSignatureValid slot 5. This library calls only
/// those two; slot 4 belongs to the component and is never called here. Never reorder.
/// reserved must be 0; *answer receives non-zero for yes.
struct ILispSignature : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE isSigned(BSTR filePath, LONG reserved, LONG* answer) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot4Reserved() = 0;
  virtual HRESULT STDMETHODCALLTYPE isSignatureValid(BSTR filePath, LONG reserved,
                                                     LONG* answer) = 0;
};

}  // namespace Tessmark::Meridox::PAL::CodeTrust

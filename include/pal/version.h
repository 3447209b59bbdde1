/// \file
/// The library's version: the one place it is written. The build reads it for the CMake
/// package version and the version resource.
#pragma once

#define MXPAL_VERSION_MAJOR 0
#define MXPAL_VERSION_MINOR 1
#define MXPAL_VERSION_PATCH 0
#define MXPAL_VERSION_BUILD 0

#define MXPAL_STRINGIZE_(x) #x
#define MXPAL_STRINGIZE(x) MXPAL_STRINGIZE_(x)
#define MXPAL_VERSION_STRING                                                                \
  MXPAL_STRINGIZE(MXPAL_VERSION_MAJOR) "." MXPAL_STRINGIZE(MXPAL_VERSION_MINOR) "."         \
  MXPAL_STRINGIZE(MXPAL_VERSION_PATCH) "." MXPAL_STRINGIZE(MXPAL_VERSION_BUILD)
#define MXPAL_WIDEN_(x) L##x
#define MXPAL_WIDEN(x) MXPAL_WIDEN_(x)
#define MXPAL_VERSION_STRING_W MXPAL_WIDEN(MXPAL_VERSION_STRING)

#if !defined(RC_INVOKED) && defined(__cplusplus)
#include "pal/export.h"

/// A version as four numbers.
struct MxPalVersion {
  unsigned major, minor, patch, build;
};

/// The version of the MxPal.dll actually loaded, as it was built (never fails).
MXPAL_EXTERN_C MxPalVersion mxpalGetLibraryVersion();
/// The same as text, "major.minor.patch.build" (static storage).
MXPAL_EXTERN_C const wchar_t* mxpalGetLibraryVersionString();

/// The version of these headers, compiled into the host.
inline MxPalVersion mxpalHeaderVersion() {
  return {MXPAL_VERSION_MAJOR, MXPAL_VERSION_MINOR, MXPAL_VERSION_PATCH, MXPAL_VERSION_BUILD};
}

/// Whether the loaded library serves a host built with these headers: the same major version and
/// a minor version at least the headers' (the package's SameMajorVersion rule, at run time).
inline bool mxpalLibraryMatchesHeaders() {
  const MxPalVersion library = mxpalGetLibraryVersion();
  return library.major == MXPAL_VERSION_MAJOR && library.minor >= MXPAL_VERSION_MINOR;
}
#endif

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

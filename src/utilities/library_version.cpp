// The library's version as built, for hosts that compare it with the headers they compiled.
#include "pal/version.h"

MxPalVersion mxpalGetLibraryVersion() {
  return {MXPAL_VERSION_MAJOR, MXPAL_VERSION_MINOR, MXPAL_VERSION_PATCH, MXPAL_VERSION_BUILD};
}

const wchar_t* mxpalGetLibraryVersionString() { return MXPAL_VERSION_STRING_W; }

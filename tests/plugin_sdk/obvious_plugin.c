/* The version function as the obvious C function: right value, no marker. */
#include "pal/plugin_sdk.h"

MXRX_PLUGIN_EXPORT unsigned int mxrxGetApiVersion(unsigned int reserved) {
  (void)reserved;
  return MXRX_API_VERSION;
}

MXRX_DEFINE_ENTRY_POINT(context) { return *(int*)context + ENTRY_RESULT; }

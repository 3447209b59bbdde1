/* A C++ plug-in written as an author would from the authoring header alone. ENTRY_RESULT tells the
 * copies apart; the entry point adds it to the host's number. */
#include "pal/plugin_sdk.h"

MXRX_DEFINE_API_VERSION_FUNCTION()

MXRX_DEFINE_ENTRY_POINT(context) { return *static_cast<int*>(context) + ENTRY_RESULT; }

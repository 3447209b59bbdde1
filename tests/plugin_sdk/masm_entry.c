/* The C half of a plug-in whose version function is the assembler file shipped for MSVC. */
#include "pal/plugin_sdk.h"

MXRX_DEFINE_ENTRY_POINT(context) { return *(int*)context + ENTRY_RESULT; }

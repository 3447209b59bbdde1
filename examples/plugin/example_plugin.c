/* A plug-in made with the authoring header alone. The host hands over an int and gets back the
 * answer of the plug-in. */
#include "pal/plugin_sdk.h"

MXRX_DEFINE_API_VERSION_FUNCTION()

MXRX_DEFINE_ENTRY_POINT(context) {
  *(int*)context = 42;
  return 0;
}

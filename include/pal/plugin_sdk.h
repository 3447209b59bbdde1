/** \file
 * Plug-in authoring: what a module needs so that the host's plug-in loader accepts it. This
 * header stands alone (no other header of the library, no Windows header) and serves C and C++.
 *
 * A plug-in is a 64-bit DLL that exports two functions:
 *   "mxrxGetApiVersion"  returns MXRX_API_VERSION, and its code must begin with the API version
 *                        marker: a two-byte short jump (EB 04) over the 32-bit version,
 *                        EB 04 00 00 18 00. The loader reads the marker in the file before it
 *                        loads anything, then calls the function and compares its answer.
 *   "mxrxEntryPoint"     the host fetches it after loading (PluginLoader::getSymbol) and calls
 *                        it; the library only checks that it is exported.
 *
 * Making the version function:
 *   GCC and Clang (MinGW-w64, clang --target=x86_64-w64-windows-gnu or -msvc): write
 *     MXRX_DEFINE_API_VERSION_FUNCTION()
 *   once in one source file. It is a naked function whose bytes are written out, so it is the
 *   same at every optimisation level and in either assembler syntax. Keep options that put code
 *   before a function's first byte (-fcf-protection, -fpatchable-function-entry, -pg) off for
 *   that file: the marker must be within the function's first bytes.
 *   MSVC (cl for x64 has no inline assembly): assemble mxrx_api_version.asm, installed beside
 *   this header, with ml64 and add the object to the DLL; export the name with
 *   /EXPORT:mxrxGetApiVersion or a .def file. Incremental linking (a jump thunk in front) is
 *   followed by the loader. Do not define the macro in that case.
 *
 * Message 7637 ("built for another API version") also means that the version function has no
 * marker at all, as the obvious C function (return MXRX_API_VERSION;) has none. To tell the
 * two apart run `palinfo module <file>`: its "API version marker" line says "absent" for a
 * missing marker and "present" for one that is there (then the version itself differs, or the
 * function returned another value, or the module imports another host executable).
 *
 * A module linked by GNU ld (MinGW) carries linker version 2; the host is asked to accept that
 * through IPluginLoaderHost::acceptToolsetMismatch (see pal/plugins.h). */
#ifndef MXPAL_PLUGIN_SDK_H
#define MXPAL_PLUGIN_SDK_H

/** The API version of this release: what the version function returns and the marker holds. */
#define MXRX_API_VERSION 0x00180000u

#ifdef __cplusplus
#define MXRX_EXTERN_C extern "C"
#else
#define MXRX_EXTERN_C
#endif

/** Exports a function from the plug-in under its undecorated name. */
#define MXRX_PLUGIN_EXPORT MXRX_EXTERN_C __declspec(dllexport)

/** The version function: 32-bit unsigned argument (the loader passes 0), 32-bit unsigned result. */
typedef unsigned int (*MxrxGetApiVersionFunction)(unsigned int reserved);

/** The entry point. The library never calls it: its arguments are an agreement between a host and
 * its plug-ins. This is the form the library's examples use: an opaque context the host hands
 * over, 0 for success. */
typedef int (*MxrxEntryPointFunction)(void* hostContext);

/** Defines the plug-in's entry point: MXRX_DEFINE_ENTRY_POINT(context) { ... return 0; } */
#define MXRX_DEFINE_ENTRY_POINT(contextName) MXRX_PLUGIN_EXPORT int mxrxEntryPoint(void* contextName)

#if defined(__GNUC__) || defined(__clang__)
/* EB 04                short jump over the version
 * 00 00 18 00          MXRX_API_VERSION, little-endian
 * B8 00 00 18 00       mov eax, MXRX_API_VERSION
 * C3                   ret */
#define MXRX_DEFINE_API_VERSION_FUNCTION()                                                   \
  MXRX_PLUGIN_EXPORT __attribute__((naked)) unsigned int mxrxGetApiVersion(                  \
      unsigned int reserved __attribute__((unused))) {                                       \
    __asm__ volatile(".byte 0xEB, 0x04, 0x00, 0x00, 0x18, 0x00\n\t"                          \
                     ".byte 0xB8, 0x00, 0x00, 0x18, 0x00\n\t"                                \
                     ".byte 0xC3");                                                          \
  }
#endif

#endif /* MXPAL_PLUGIN_SDK_H */

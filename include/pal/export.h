/// \file
/// The one export macro of the library. MXPAL_BUILDING is defined only while MxPal.dll itself
/// is compiled; every host sees the import form.
#pragma once

#if !defined(_WIN32)
/// Native builds of the pure sources (fuzzing with sanitizers) have no DLL boundary.
#define MXPAL_API
#elif defined(MXPAL_BUILDING)
#define MXPAL_API __declspec(dllexport)
#else
#define MXPAL_API __declspec(dllimport)
#endif

#define MXPAL_EXTERN_C extern "C" MXPAL_API

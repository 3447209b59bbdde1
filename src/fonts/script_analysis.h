// Script analysis over Uniscribe. The Uniscribe calls and the Windows-version answer are passed
// in, so that what Wine's Uniscribe never reports (invalid sequences) and the Windows 10 rule
// can be reached.
#pragma once

#include <windows.h>
#include <usp10.h>

#include <string>
#include <vector>

#include "pal/fonts.h"

namespace Tessmark::Meridox::PAL::ScriptProcessor::Analysis {

struct Uniscribe {
  HRESULT (*itemize)(const wchar_t* text, int length, int maxItems, const SCRIPT_CONTROL* control,
                     const SCRIPT_STATE* state, SCRIPT_ITEM* items, int* count);
  HRESULT (*properties)(const SCRIPT_PROPERTIES*** table, int* count);
  HRESULT (*breaks)(const wchar_t* text, int length, const SCRIPT_ANALYSIS* analysis,
                    SCRIPT_LOGATTR* attributes);
  bool windows10OrLater;
};

// The system's Uniscribe, and whether this is Windows 10 or later (asked once per process).
const Uniscribe& system();

// Whether a UTF-16 unit is one that needs complex-script shaping.
bool isComplexUnit(wchar_t unit);

using Entry = ScriptBoundsAndLayoutProcessor::BoundaryAndRTL;
// The entries of every unit and whether the text is complex; none for a text that cannot be
// itemized.
std::vector<Entry> analyse(const Uniscribe& uniscribe, bool rightToLeft, const std::wstring& text,
                           bool& complexScript);
bool isValidSequence(const Uniscribe& uniscribe, wchar_t character, const std::wstring& text);

}  // namespace Tessmark::Meridox::PAL::ScriptProcessor::Analysis

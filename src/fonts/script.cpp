// The exported complex-script functions over the system's Uniscribe.
#include "fonts/script_analysis.h"
#include "pal/fonts.h"

namespace Tessmark::Meridox::PAL::ScriptProcessor {

bool isValidScriptSequence(wchar_t character, const std::wstring& text) {
  try {
    return Analysis::isValidSequence(Analysis::system(), character, text);
  } catch (...) {
    return true;  // allocation failure: nothing to object to
  }
}

ScriptBoundsAndLayoutProcessor::ScriptBoundsAndLayoutProcessor(bool rightToLeft, const std::wstring& text)
    : m_complexScript(false) {
  try {
    m_entries = Analysis::analyse(Analysis::system(), rightToLeft, text, m_complexScript);
  } catch (...) {
    // Allocation failure: the empty, non-complex result of a text that cannot be analysed.
    m_entries.clear();
    m_complexScript = false;
  }
}

std::vector<ScriptBoundsAndLayoutProcessor::BoundaryAndRTL> ScriptBoundsAndLayoutProcessor::getScriptBoundsAndRTL() {
  return m_entries;
}

bool ScriptBoundsAndLayoutProcessor::isComplexScript() const { return m_complexScript; }

}  // namespace Tessmark::Meridox::PAL::ScriptProcessor

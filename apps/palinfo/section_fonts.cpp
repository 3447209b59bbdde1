// [fonts]: the catalogue of installed fonts; `font` measures one face, `script` analyses a text.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <string>

#include "pal/fonts.h"
#include "palinfo.h"

namespace palinfo {
namespace {

namespace FontUtils = Tessmark::Meridox::PAL::FontUtils;
namespace FreeTypeFontUtils = Tessmark::Meridox::PAL::FreeTypeFontUtils;
namespace ScriptProcessor = Tessmark::Meridox::PAL::ScriptProcessor;

// Reports on fonts and on the layout of text, with numbers and character codes brought into one
// printed form by small helpers. The section times the fetch of the installed catalogue and then
// prints one line per face. The font command resolves a face name to metrics and goes on to
// coverage and extents only when a character was given. The script command runs one text through
// the script processor, first gathering right-to-left runs and then listing the facts of each
// unit.
std::wstring hex4(unsigned value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"U+%04X", value);
  return text;
}

// Nine significant digits hide the last-digit noise of binary fractions: 0.1 + 0.2 prints as 0.3.
// NaN is caught first so that it reads as words.
std::wstring number(double value) {
  if (std::isnan(value)) return L"not a number";
  wchar_t text[64];
  std::swprintf(text, 64, L"%.9g", value);
  return text;
}

const wchar_t* pitchName(FontUtils::FontPitch pitch) {
  switch (pitch) {
    case FontUtils::FontPitchFixed: return L"fixed";
    case FontUtils::FontPitchVariable: return L"variable";
    default: return L"default";
  }
}

std::wstring describe(const FontUtils::FontInformation& font) {
  std::wstring text = L"name " + palinfo::quoted(font.name);
  text += L", file " + (font.filePath.empty() ? std::wstring(L"(none)") : palinfo::quoted(font.filePath));
  text += L", weight " + std::to_wstring(font.weight);
  text += L", charset " + std::to_wstring(font.charset);
  text += L", pitch ";
  text += pitchName(font.pitch);
  if (font.attributes.italic) text += L", italic";
  return text;
}

int fontsSection() {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  // The two counter readings enclose this call alone, so the reported time holds neither the
  // formatting nor the printing of the list.
  const auto& fonts = FontUtils::getAllInstalledFonts();
  QueryPerformanceCounter(&end);
  // Ticks divided by ticks per second give seconds, and the factor 1000 makes them milliseconds.
  // With a frequency of 10000000, a difference of 123456 ticks is 12.3456 ms, which the rounding
  // below prints as 12.3.
  const double milliseconds =
      1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  field(L"installed faces", std::to_wstring(fonts.size()));
  field(L"catalogue built in", number(std::round(milliseconds * 10) / 10) + L" ms");
  for (const auto& font : fonts) field(palinfo::quoted(font.faceName) + L" " + palinfo::quoted(font.style), describe(font));
  field(L"package faces", std::to_wstring(FreeTypeFontUtils::getAllFontsInformation().size()));
  return kOk;
}

// One character as itself or as U+XXXX.
bool parseCharacter(const std::wstring& text, wchar_t& character) {
  // The single unit is tested first, so a lone U or + stands for itself. A character made of a
  // surrogate pair has two units and is refused.
  if (text.size() == 1) {
    character = text[0];
    return true;
  }
  // More than two units means that at least one follows the prefix, so wcstoul has something to
  // read.
  if (text.size() > 2 && (text[0] == L'U' || text[0] == L'u') && text[1] == L'+') {
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(text.c_str() + 2, &end, 16);
    // The number must reach the end of the text and fit one UTF-16 unit: U+41 gives A, U+4G stops
    // at the G and U+10000 is too large. The last test refuses a text in which no digit was read.
    // On refusal the caller's character is left unchanged.
    if (*end == L'\0' && value <= 0xFFFF && end != text.c_str() + 2) {
      character = static_cast<wchar_t>(value);
      return true;
    }
  }
  return false;
}

int fontCommand(std::span<const std::wstring> args) {
  if (args.empty() || args.size() > 2) {
    error(L"font: expected <face> [char]");
    return kUsage;
  }
  wchar_t character = 0;
  // With one argument the parser is not called and character stays 0; it is not used later,
  // because the same argument count guards the measuring part.
  if (args.size() == 2 && !parseCharacter(args[1], character)) {
    error(L"font: not one character or U+XXXX: " + palinfo::quoted(args[1]));
    return kUsage;
  }
  FontUtils::FontInformation font;
  font.name = args[0];
  const FontUtils::FontMetrics metrics = FontUtils::getFontMetrics(font);
  // An empty face name is the sign of failure here, so it must be tested before the metrics are
  // printed.
  if (metrics.faceName.empty()) {
    error(L"font: no font can be made for " + palinfo::quoted(args[0]));
    return kFailed;
  }
  field(L"selected face", palinfo::quoted(metrics.faceName));
  field(L"em height", number(metrics.emHeight));
  field(L"line spacing", number(metrics.lineSpacing));
  field(L"ascent", number(metrics.ascent));
  field(L"descent", number(metrics.descent));
  field(L"em to capital height", number(metrics.emToCapHeightRatio));
  field(L"characters", L"first " + hex4(metrics.firstChar) + L", last " + hex4(metrics.lastChar) +
                           L", default " + hex4(metrics.defaultChar) + L", break " + hex4(metrics.breakChar));
  field(L"slashed circle", hex4(metrics.slashedCircleChar));
  field(L"bold", metrics.bold ? L"yes" : L"no");
  field(L"italic", metrics.italic ? L"yes" : L"no");
  field(L"charset", std::to_wstring(metrics.charset));
  // The low four bits hold the pitch and the upper four the family, so the family must be masked
  // off: 0x31 leaves 1 and prints as fixed.
  field(L"pitch", (metrics.pitchAndFamily & 0x0F) == 1 ? L"fixed" : L"variable");
  if (args.size() == 2) {
    // Coverage is asked for the face reported as selected, not for the name that was typed.
    const bool covered = FontUtils::isWideCharSupportedByFont(character, metrics.faceName);
    field(hex4(character), covered ? L"covered" : L"not covered");
    FontUtils::FontInformation measured = font;
    const auto extents = FontUtils::getExtentsMetrics(measured, std::wstring(1, character), 0, 1.0, 1, 1, nullptr);
    // The advance is the width of the bottom edge of the extents, right x minus left x.
    field(L"advance", number(extents.bottomRight.x - extents.bottomLeft.x));
    field(L"ink", L"ascent " + number(extents.maxAscent) + L", descent " + number(extents.maxDescent));
  }
  return kOk;
}

int scriptCommand(std::span<const std::wstring> args) {
  if (args.size() != 1) {
    error(L"script: expected <text>");
    return kUsage;
  }
  ScriptProcessor::ScriptBoundsAndLayoutProcessor processor(false, args[0]);
  const auto entries = processor.getScriptBoundsAndRTL();
  field(L"units", std::to_wstring(entries.size()));
  field(L"complex script", processor.isComplexScript() ? L"yes" : L"no");
  std::wstring runs;
  // The header has no increment because the body moves i itself, by one unit outside a run and
  // past the whole run inside one. If units 2, 3 and 4 are right-to-left, the output is 2-4 and i
  // goes on at 5.
  for (std::size_t i = 0; i < entries.size();) {
    if (!entries[i].isLayoutRTL) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < entries.size() && entries[end].isLayoutRTL) ++end;
    if (!runs.empty()) runs += L", ";
    // end lies one past the run, so the printed range includes both its ends; a run of one unit at
    // 7 prints as 7-7.
    runs += std::to_wstring(i) + L"-" + std::to_wstring(end - 1);
    i = end;
  }
  field(L"right-to-left runs", runs.empty() ? L"(none)" : runs);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    std::wstring facts;
    if (entry.isCharStop) facts += L" caret";
    if (entry.isWordStop) facts += L" word";
    if (entry.isSoftBreak) facts += L" break";
    if (entry.isWhiteSpace) facts += L" space";
    if (entry.rtlScript) facts += L" rtl-script " + std::to_wstring(entry.rtlScript);
    // Each fact was added with a leading space, which substr(1) removes; a unit without facts
    // shows a dash. Indexing the text by i relies on there being no more entries than units in the
    // argument.
    field(std::to_wstring(i) + L" " + hex4(args[0][i]), facts.empty() ? L"-" : facts.substr(1));
  }
  return kOk;
}

// The registrations run while this constant is initialised, and a false result ends the chain.
const bool registered =
    addSection({L"fonts", L"the catalogue of installed fonts and how long it took to build", fontsSection}) &&
    addCommand({L"font", L"<face> [char]", L"a face's design metrics and whether it covers a character",
                fontCommand}) &&
    addCommand({L"script", L"<text>", L"break, caret and right-to-left facts of each unit of a text",
                scriptCommand});

}  // namespace
}  // namespace palinfo

// TrueType files of known metrics: every glyph a rectangle, so that what the system measures
// can be compared with the numbers of the glyph table exactly.
#include <algorithm>
#include <map>

#include "pal/testing.h"

namespace Tessmark::Meridox::PAL::Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

void u16(Bytes& out, int value) {
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}
void u32(Bytes& out, std::uint32_t value) {
  u16(out, static_cast<int>(value >> 16));
  u16(out, static_cast<int>(value & 0xFFFF));
}
void zeros(Bytes& out, std::size_t n) { out.insert(out.end(), n, 0); }
void pad(Bytes& out) {
  while (out.size() % 4) out.push_back(0);
}

std::uint32_t checksum(const Bytes& data, std::size_t from = 0, std::size_t size = SIZE_MAX) {
  size = std::min(size, data.size() - from);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < size; i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < size ? data[from + i + k] : 0);
    sum += word;
  }
  return sum;
}

Bytes glyphData(const FixtureGlyph& g) {
  Bytes out;
  if (g.xMin == 0 && g.yMin == 0 && g.xMax == 0 && g.yMax == 0) return out;
  const int points[4][2] = {{g.xMin, g.yMin}, {g.xMin, g.yMax}, {g.xMax, g.yMax}, {g.xMax, g.yMin}};
  u16(out, 1);  // one contour
  u16(out, g.xMin), u16(out, g.yMin), u16(out, g.xMax), u16(out, g.yMax);
  u16(out, 3);  // its last point
  u16(out, 0);  // no instructions
  for (int i = 0; i < 4; ++i) out.push_back(0x01);  // on-curve, two-byte coordinates
  int previous = 0;
  for (const auto& p : points) u16(out, p[0] - previous), previous = p[0];
  previous = 0;
  for (const auto& p : points) u16(out, p[1] - previous), previous = p[1];
  pad(out);
  return out;
}

Bytes cmapTable(const std::map<int, int>& mapping) {
  // Format 4: segments of consecutive codes with consecutive glyphs.
  std::vector<std::pair<int, int>> segments;
  for (const auto& [code, glyph] : mapping) {
    if (!segments.empty() && code == segments.back().second + 1 &&
        glyph == mapping.at(segments.back().second) + 1)
      segments.back().second = code;
    else
      segments.emplace_back(code, code);
  }
  segments.emplace_back(0xFFFF, 0xFFFF);
  const int n = static_cast<int>(segments.size());
  int search = 1;
  while (search * 2 <= n) search *= 2;
  int selector = 0;
  while ((1 << (selector + 1)) <= search) ++selector;
  Bytes body;
  u16(body, n * 2), u16(body, search * 2), u16(body, selector), u16(body, n * 2 - search * 2);
  for (const auto& s : segments) u16(body, s.second);
  u16(body, 0);
  for (const auto& s : segments) u16(body, s.first);
  for (const auto& s : segments) u16(body, s.first == 0xFFFF ? 1 : mapping.at(s.first) - s.first);
  for (std::size_t i = 0; i < segments.size(); ++i) u16(body, 0);
  Bytes table;
  u16(table, 0), u16(table, 1);      // version, one encoding
  u16(table, 3), u16(table, 1);      // Windows, Unicode BMP
  u32(table, 12);
  u16(table, 4), u16(table, static_cast<int>(6 + body.size())), u16(table, 0);
  table.insert(table.end(), body.begin(), body.end());
  return table;
}

Bytes nameTable(const std::wstring& family, const std::wstring& style) {
  struct Record {
    int id;
    std::wstring text;
  };
  const std::wstring full = style == L"Regular" ? family : family + L" " + style;
  std::wstring postscript;
  for (wchar_t c : family)
    if (c != L' ') postscript += c;
  const Record records[] = {{1, family}, {2, style}, {3, family + L" " + style}, {4, full}, {6, postscript + L"-" + style}};
  Bytes entries, storage;
  for (const Record& r : records) {
    u16(entries, 3), u16(entries, 1), u16(entries, 0x0409), u16(entries, r.id);
    u16(entries, static_cast<int>(r.text.size() * 2)), u16(entries, static_cast<int>(storage.size()));
    for (wchar_t c : r.text) u16(storage, c);
  }
  Bytes table;
  u16(table, 0), u16(table, static_cast<int>(std::size(records))), u16(table, static_cast<int>(6 + entries.size()));
  table.insert(table.end(), entries.begin(), entries.end());
  table.insert(table.end(), storage.begin(), storage.end());
  return table;
}

}  // namespace

const std::vector<FixtureGlyph>& fixtureGlyphs() {
  static const std::vector<FixtureGlyph> glyphs = {
      {L' ', 512, 0, 0, 0, 0},           {L'A', 1300, 50, 0, 1250, 1466}, {L'B', 1200, 100, 0, 1100, 1466},
      {L'a', 1000, 80, 0, 920, 1000},    {L'b', 1050, 90, 0, 960, 1500},  {L'c', 900, 70, 0, 830, 1000},
      {L'j', 500, -3, -400, 420, 1400},  {L'x', 1024, 40, 0, 984, 1000},  {L'y', 1000, 30, -400, 970, 1000},
  };
  return glyphs;
}

std::vector<std::uint8_t> fixtureFontBytes(const std::wstring& family, bool bold) {
  // Glyph 0 is .notdef, then the fixture glyphs in character order.
  std::vector<FixtureGlyph> glyphs = {{0, 1000, 100, 0, 900, 1400}};
  for (const FixtureGlyph& g : fixtureGlyphs()) glyphs.push_back(g);
  std::map<int, int> cmap;
  for (std::size_t i = 1; i < glyphs.size(); ++i) cmap[glyphs[i].character] = static_cast<int>(i);

  Bytes glyf, loca;
  int xMin = 0, yMin = 0, xMax = 0, yMax = 0, maxAdvance = 0, minLsb = 0, sumAdvance = 0;
  for (const FixtureGlyph& g : glyphs) {
    u32(loca, static_cast<std::uint32_t>(glyf.size()));
    const Bytes data = glyphData(g);
    glyf.insert(glyf.end(), data.begin(), data.end());
    xMin = std::min(xMin, g.xMin), yMin = std::min(yMin, g.yMin);
    xMax = std::max(xMax, g.xMax), yMax = std::max(yMax, g.yMax);
    maxAdvance = std::max(maxAdvance, g.advance), minLsb = std::min(minLsb, g.xMin);
    sumAdvance += g.advance;
  }
  u32(loca, static_cast<std::uint32_t>(glyf.size()));
  const int count = static_cast<int>(glyphs.size());

  Bytes head;
  u32(head, 0x00010000), u32(head, 0x00010000), u32(head, 0), u32(head, 0x5F0F3CF5);
  u16(head, 0x000B), u16(head, kFontEm);
  zeros(head, 16);  // created, modified
  u16(head, xMin), u16(head, yMin), u16(head, xMax), u16(head, yMax);
  u16(head, bold ? 1 : 0), u16(head, 8), u16(head, 2), u16(head, 1), u16(head, 0);

  Bytes hhea;
  u32(hhea, 0x00010000), u16(hhea, kFontAscent), u16(hhea, -kFontDescent), u16(hhea, 67);
  u16(hhea, maxAdvance), u16(hhea, minLsb), u16(hhea, 0), u16(hhea, xMax);
  u16(hhea, 1), u16(hhea, 0), u16(hhea, 0);
  zeros(hhea, 8);
  u16(hhea, 0), u16(hhea, count);

  Bytes hmtx;
  for (const FixtureGlyph& g : glyphs) u16(hmtx, g.advance), u16(hmtx, g.xMin);

  Bytes maxp;
  u32(maxp, 0x00010000), u16(maxp, count), u16(maxp, 4), u16(maxp, 1), u16(maxp, 0), u16(maxp, 0), u16(maxp, 2);
  zeros(maxp, 18);

  const int weight = bold ? 700 : 400;
  const int selection = bold ? 0x20 : 0x40;
  Bytes os2;
  u16(os2, 4), u16(os2, sumAdvance / count), u16(os2, weight), u16(os2, 5), u16(os2, 0);
  for (int v : {650, 700, 0, 140, 650, 700, 0, 480, 100, 500, 0}) u16(os2, v);
  for (int v : {2, 11, 6, 4, 2, 2, 2, 2, 2, 4}) os2.push_back(static_cast<std::uint8_t>(v));
  u32(os2, 0x00000003), u32(os2, 0), u32(os2, 0), u32(os2, 0);  // Basic Latin, Latin-1
  for (char c : {'M', 'X', 'P', 'L'}) os2.push_back(static_cast<std::uint8_t>(c));
  u16(os2, selection), u16(os2, cmap.begin()->first), u16(os2, cmap.rbegin()->first);
  u16(os2, kFontAscent), u16(os2, -kFontDescent), u16(os2, 67), u16(os2, kFontAscent), u16(os2, kFontDescent);
  u32(os2, 0x00000001), u32(os2, 0);  // code page 1252
  u16(os2, 1000), u16(os2, 1466), u16(os2, 0), u16(os2, 32), u16(os2, 1);

  Bytes post;
  u32(post, 0x00030000), u32(post, 0), u16(post, -200), u16(post, 100), u32(post, 0);
  zeros(post, 16);

  const std::map<std::string, Bytes> tables = {
      {"OS/2", os2}, {"cmap", cmapTable(cmap)}, {"glyf", glyf}, {"head", head}, {"hhea", hhea}, {"hmtx", hmtx},
      {"loca", loca}, {"maxp", maxp}, {"name", nameTable(family, bold ? L"Bold" : L"Regular")}, {"post", post}};
  const int n = static_cast<int>(tables.size());
  int search = 1, selector = 0;
  while (search * 2 <= n) search *= 2, ++selector;
  Bytes font;
  u32(font, 0x00010000), u16(font, n), u16(font, search * 16), u16(font, selector), u16(font, n * 16 - search * 16);
  std::size_t offset = 12 + 16 * tables.size(), headAt = 0;
  Bytes body;
  for (const auto& [tag, data] : tables) {
    for (char c : tag) font.push_back(static_cast<std::uint8_t>(c));
    u32(font, checksum(data)), u32(font, static_cast<std::uint32_t>(offset + body.size()));
    u32(font, static_cast<std::uint32_t>(data.size()));
    if (tag == "head") headAt = offset + body.size();
    body.insert(body.end(), data.begin(), data.end());
    pad(body);
  }
  font.insert(font.end(), body.begin(), body.end());
  const std::uint32_t adjustment = 0xB1B0AFBA - checksum(font);
  for (int i = 0; i < 4; ++i) font[headAt + 8 + i] = static_cast<std::uint8_t>(adjustment >> (24 - 8 * i));
  return font;
}

}  // namespace Tessmark::Meridox::PAL::Testing

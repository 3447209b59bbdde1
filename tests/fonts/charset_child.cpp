// What the system and the library say of one face's character sets, in a process of its own:
// the system reads its font links when a process starts, after the test has set one.
//   fonts_charset_child <font file> <face name>
#include <windows.h>

#include <cstdio>

#include "pal/fonts.h"

namespace FontUtils = Tessmark::Meridox::PAL::FontUtils;

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  if (!FontUtils::addExternalFont(argv[1])) return 3;
  HDC dc = GetDC(nullptr);
  HFONT font = CreateFontW(72, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, PROOF_QUALITY, 0, argv[2]);
  HGDIOBJ old = SelectObject(dc, font);
  FONTSIGNATURE signature{};
  const int charset = GetTextCharsetInfo(dc, &signature, 0);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  std::printf("charset=%d signature=%08lx\n", charset, static_cast<unsigned long>(signature.fsCsb[0]));
  const struct {
    const char* name;
    Charset charset;
  } asked[] = {{"ansi", CharsetAnsi}, {"shiftjis", CharsetShiftJis}, {"gb2312", CharsetGb2312}};
  for (const auto& a : asked)
    std::printf("%s=%d\n", a.name, FontUtils::isMSCharsetSupportedByFont(argv[2], a.charset) ? 1 : 0);
  std::fflush(stdout);
  return 0;
}

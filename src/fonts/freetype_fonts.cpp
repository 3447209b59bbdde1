// The FreeType catalogue of the product's font folders and of registered font files, and the
// functions over a FreeType face.
#include <windows.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_SYSTEM_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <list>
#include <mutex>
#include <set>
#include <unordered_map>

#include "fonts/font_folder.h"
#include "pal/fileio.h"
#include "pal/filesystem.h"
#include "pal/fonts.h"
#include "pal/package.h"
#include "pal/string.h"

namespace Tessmark::Meridox::PAL::FreeTypeFontUtils {
namespace {

namespace fs = std::filesystem;
using FontUtils::FontInformation;

void* allocate(FT_Memory, long size) { return std::malloc(static_cast<std::size_t>(size)); }
void release(FT_Memory, void* block) { std::free(block); }
void* reallocate(FT_Memory, long, long size, void* block) {
  return std::realloc(block, static_cast<std::size_t>(size));
}

// A face read into the catalogue, kept open.
struct FreeTypeFont {
  FT_Face face;
  std::wstring familyName;
  std::wstring fullName;
  bool bold;
  bool italic;
};

struct State {
  State() {
    if (FT_New_Library(&memory, &library) == 0) {
      FT_Add_Default_Modules(library);
      FT_Set_Default_Properties(library);
    } else {
      library = nullptr;
    }
  }
  // The faces go before the library that made them.
  ~State() {
    closeFaces();
    if (library) FT_Done_Library(library);
  }
  void closeFaces() {
    for (FreeTypeFont& font : faces) FT_Done_Face(font.face);
    faces.clear();
    byFace.clear();
  }

  // Serialises the catalogue, the registered files and the open faces.
  std::mutex lock;
  FT_MemoryRec_ memory{nullptr, allocate, release, reallocate};
  FT_Library library = nullptr;
  std::vector<FontInformation> catalogue;
  std::set<fs::path> external;
  std::list<FreeTypeFont> faces;
  std::unordered_map<FT_Face, FreeTypeFont*> byFace;
};

State& state() {
  static State instance;
  return instance;
}

// FreeType reads the file through the library's own wide-path file handle: a path in an 8-bit
// code page could name another file, or none.
unsigned long readStream(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
  auto* file = static_cast<FileIO::File*>(stream->descriptor.pointer);
  const bool placed = file->seek(static_cast<std::int64_t>(offset), FileIO::kSeekBegin);
  if (count == 0) return placed ? 0 : 1;  // a seek: non-zero reports failure
  unsigned int read = 0;
  if (!placed || !file->readFromFile(buffer, static_cast<unsigned int>(count), &read)) return 0;
  return read;
}

void closeStream(FT_Stream stream) {
  delete static_cast<FileIO::File*>(stream->descriptor.pointer);
  delete stream;
}

// The face keeps its file open for the process's life: it shares every access, so that an
// updater can still write, rename, replace or delete the file (FreeType copes with the short
// or changed reads that follow).
FT_Face openFace(FT_Library library, const std::wstring& path, FT_Long index) {
  if (!library) return nullptr;
  FileIO::File file =
      FileIO::File::openFile(path.c_str(), FileIO::kCharWide, FileIO::kOpenRead, FileIO::kShareAll,
                             FileIO::kCreateOpenExisting);
  if (file.openStatus() != Mrdx::eOk) return nullptr;
  const std::uint64_t size = file.getFileSize();
  if (size == 0 || size > 0xFFFFFFFFull) return nullptr;
  auto* stream = new FT_StreamRec();
  stream->size = static_cast<unsigned long>(size);
  stream->descriptor.pointer = new FileIO::File(file);
  stream->read = readStream;
  stream->close = closeStream;
  FT_Open_Args arguments = {};
  arguments.flags = FT_OPEN_STREAM;
  arguments.stream = stream;
  FT_Face face = nullptr;
  // FreeType closes the stream (closeStream) whether or not the face opens.
  if (FT_Open_Face(library, &arguments, index, &face) != 0) return nullptr;
  return face;
}

std::wstring fromUtf8(const char* text) {
  std::wstring wide;
  if (text) UnicodeConvert::utf8ToWideChar(text, wide);
  return wide;
}

std::wstring lastComponent(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

FontInformation recordOf(FT_Face face, const std::wstring& path) {
  FontInformation record;
  record.name = record.faceName = fromUtf8(face->family_name);
  record.style = fromUtf8(face->style_name);
  record.fullName = record.style.empty() ? record.faceName : record.faceName + L" " + record.style;
  record.fileName = lastComponent(path);
  record.filePath = path;
  record.pitch = FT_IS_FIXED_WIDTH(face) ? FontUtils::FontPitchFixed : FontUtils::FontPitchVariable;
  record.family = FontUtils::FontFamilyDontCare;
  record.attributes.bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  record.attributes.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  record.weight = record.attributes.bold ? 7 : 4;
  record.charset = get_font_charset(face);
  return record;
}

// The records of every face of the file, each face kept open in the registry. The caller
// holds the lock.
std::vector<FontInformation> facesOf(State& s, const std::wstring& path) {
  std::vector<FontInformation> records;
  FT_Face first = openFace(s.library, path, 0);
  if (!first) return records;
  const FT_Long count = first->num_faces;
  // Every open of a face of a collection reads the collection's whole offset table again, so
  // a file claiming many faces (FreeType accepts one per 32 bytes) would cost faces x count.
  // Faces are opened while those reads stay within 16 times the file's size: a collection of
  // n faces is cut short only when it is smaller than about n x n / 4 bytes, far less than n
  // faces that are really there take.
  const std::uint64_t perOpen = 12 + 4 * static_cast<std::uint64_t>(std::max<FT_Long>(count, 1));
  const std::uint64_t opens = std::max<std::uint64_t>(1, 16 * static_cast<std::uint64_t>(first->stream->size) / perOpen);
  for (FT_Long index = 0; index < count && static_cast<std::uint64_t>(index) < opens; ++index) {
    FT_Face face = index == 0 ? first : openFace(s.library, path, index);
    if (!face) continue;
    records.push_back(recordOf(face, path));
    const FontInformation& record = records.back();
    s.faces.push_back({face, record.faceName, record.fullName, record.attributes.bold, record.attributes.italic});
    s.byFace[face] = &s.faces.back();
  }
  return records;
}

void append(std::vector<FontInformation>& to, std::vector<FontInformation>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

const std::vector<FontInformation>& getAllFontsInformation() {
  State& s = state();
  const std::lock_guard<std::mutex> guard(s.lock);
  if (s.catalogue.empty()) {
    try {
      for (const fs::path& folder : PackageUtils::allFontsDirs())
        for (const fs::path& file : fontFilesOf(folder)) append(s.catalogue, facesOf(s, file.wstring()));
      for (const fs::path& file : s.external) append(s.catalogue, facesOf(s, file.wstring()));
    } catch (...) {
      s.catalogue.clear();  // allocation failure: built again at the next call
    }
  }
  return s.catalogue;
}

std::vector<FontInformation> getFontInformationFromFile(const std::string& file) {
  try {
    // The ANSI path as wide text: the conversion loses nothing in this direction.
    std::wstring path;
    if (!file.empty()) {
      const int units = MultiByteToWideChar(CP_ACP, 0, file.data(), static_cast<int>(file.size()), nullptr, 0);
      if (units <= 0) return {};
      path.resize(static_cast<std::size_t>(units));
      MultiByteToWideChar(CP_ACP, 0, file.data(), static_cast<int>(file.size()), path.data(), units);
    }
    State& s = state();
    const std::lock_guard<std::mutex> guard(s.lock);
    return facesOf(s, path);
  } catch (...) {
    return {};
  }
}

bool addExternalFont(const fs::path& file) {
  try {
    // Completed before normalising, so that a leading ".." of a relative path still climbs.
    const fs::path path = FileSystem::normalized(FileSystem::absolute(file));
    std::error_code ec;
    const FileSystem::file_status status = FileSystem::status(path, ec);
    if (ec || !FileSystem::exists(status)) return false;
    State& s = state();
    const std::lock_guard<std::mutex> guard(s.lock);
    if (!s.external.insert(path).second) return false;
    s.closeFaces();
    s.catalogue.clear();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Tessmark::Meridox::PAL::FreeTypeFontUtils

Charset get_font_charset(const FT_Face& face) {
  if (!face || face->num_charmaps <= 0 || !face->charmaps || !face->charmaps[0]) return CharsetDefault;
  switch (face->charmaps[0]->encoding) {
    case FT_ENCODING_BIG5: return CharsetBig5;
    case FT_ENCODING_PRC: return CharsetGb2312;
    case FT_ENCODING_JOHAB: return CharsetJohab;
    case FT_ENCODING_SJIS: return CharsetShiftJis;
    case FT_ENCODING_WANSUNG: return CharsetHangul;
    default: return CharsetDefault;
  }
}

unsigned long get_first_char_code_offset(const FT_Face& face) {
  // A face without character maps has no first one to look at.
  if (!face || face->num_charmaps <= 0 || !face->charmaps || !face->charmaps[0] || face->num_glyphs <= 0)
    return 0;
  FT_CharMap first = face->charmaps[0];
  if (first->encoding != FT_ENCODING_MS_SYMBOL) return 0;
  if (FT_Get_CMap_Format(first) != 14) FT_Set_Charmap(face, first);
  if (FT_Get_Char_Index(face, 0) != 0) return 0;
  FT_UInt glyph = 0;
  const FT_ULong code = FT_Get_First_Char(face, &glyph);
  if (glyph == 0) return 0;
  return code & ~static_cast<FT_ULong>(0xFF);
}

FT_Vector get_text_spacing_delta(double factor, FT_Face face, FT_Matrix& matrix, FT_Vector& delta) {
  FT_Vector none = {0, 0};
  if (factor == 1.0 || !face) return none;
  FT_Set_Transform(face, &matrix, &delta);
  if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 120), 0) != 0) return none;
  const double extra = factor - 1.0;
  const double x = std::trunc(static_cast<double>(face->glyph->advance.x) * extra);
  const double y = std::trunc(static_cast<double>(face->glyph->advance.y) * extra);
  // A factor so large that the delta no longer fits gives none rather than an overflow.
  constexpr double most = static_cast<double>(std::numeric_limits<FT_Pos>::max());
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > most || std::fabs(y) > most) return none;
  return {static_cast<FT_Pos>(x), static_cast<FT_Pos>(y)};
}

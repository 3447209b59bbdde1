// Images decoded from memory through GDI+.
#include <objidl.h>
#include <algorithm>
using std::max;
using std::min;
#include <gdiplus.h>

#include <mutex>

#include "pal/windowing.h"

namespace Tessmark::Meridox::PAL::GraphicsImage {
namespace {

// GDI+ is started at the first image and never shut down: a shutdown at exit would run inside
// the loader lock, and under images the host may still hold.
bool startGdiplus() {
  static const bool started = [] {
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;  // version 1, default options
    return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
  }();
  return started;
}

Gdiplus::Image* decode(const unsigned char* data, int length) {
  if (!data || length <= 0) return nullptr;
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) return nullptr;
  ULONG written = 0;
  if (FAILED(stream->Write(data, static_cast<ULONG>(length), &written)) ||
      written != static_cast<ULONG>(length)) {
    stream->Release();
    return nullptr;
  }
  Gdiplus::Image* image = nullptr;
  const LARGE_INTEGER start{};
  if (SUCCEEDED(stream->Seek(start, STREAM_SEEK_SET, nullptr)))
    image = new Gdiplus::Image(stream, TRUE);  // with colour management
  stream->Release();
  return image;
}

Gdiplus::Image* gdiplusImage(void* handle) { return static_cast<Gdiplus::Image*>(handle); }

}  // namespace

ImageImp* ImageImp::getImp(Image* image) { return image ? image->m_imp.get() : nullptr; }

ImageImp::~ImageImp() { delete gdiplusImage(m_image); }

unsigned ImageImp::pixelWidth() const {
  return m_image ? gdiplusImage(m_image)->GetWidth() : 0;
}
unsigned ImageImp::pixelHeight() const {
  return m_image ? gdiplusImage(m_image)->GetHeight() : 0;
}

Image::Image(const unsigned char* data, int length, ImageBufferFormat) {
  void* image = startGdiplus() ? decode(data, length) : nullptr;
  m_imp = std::make_unique<ImageImp>(image);
}

Image::~Image() = default;
unsigned Image::pixelWidth() const { return m_imp->pixelWidth(); }
unsigned Image::pixelHeight() const { return m_imp->pixelHeight(); }
void* Image::handle() const { return m_imp->handle(); }

}  // namespace Tessmark::Meridox::PAL::GraphicsImage

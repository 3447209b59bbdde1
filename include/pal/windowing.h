/// \file
/// Windows, device contexts and views: small value classes over window and GDI handles, the
/// flip-model child view, dummy views, cached display metrics, system colours and images
/// decoded from memory.
///
/// Windows and device contexts belong to the thread that made them; nothing here adds locking.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "pal/export.h"

namespace Tessmark::Meridox::PAL {

template <typename T>
struct MxPoint {
  T x = 0;
  T y = 0;
  friend bool operator==(const MxPoint&, const MxPoint&) = default;
};
static_assert(sizeof(MxPoint<int>) == 8);

namespace WindowingSystem {

/// A window. Holds the handle in a heap cell of its own; copies get their own cell.
class MXPAL_API WindowHandle {
public:
  WindowHandle();  ///< an empty cell: a null window
  WindowHandle(void* hwnd);
  WindowHandle(const WindowHandle& other);
  WindowHandle& operator=(const WindowHandle& other);  ///< copies the handle into this cell
  ~WindowHandle();

  /// The handle is not null and names an existing window.
  bool IsValid() const;
  void* rawNativePtr() const;
  /// Moves the window to (0, 0) with that size and repaints; true when the move succeeded.
  bool setWindowSize(int width, int height);

private:
  std::unique_ptr<HWND> m_cell;
};
static_assert(sizeof(WindowHandle) == sizeof(void*));

/// Returns EnableWindow's answer: true when the window was disabled before the call.
MXPAL_API bool enableWindow(WindowHandle window, bool enable);
MXPAL_API WindowHandle getLastActivePopup(WindowHandle window);

/// The shared state of DeviceContext copies. An owning imp releases its DC (ReleaseDC with its
/// window) when the last copy goes away.
class MXPAL_API DeviceContextImp {
public:
  DeviceContextImp(bool ownsDC, HWND window, HDC dc) : m_ownsDC(ownsDC), m_window(window), m_dc(dc) {}
  ~DeviceContextImp();
  DeviceContextImp(const DeviceContextImp&) = delete;
  DeviceContextImp& operator=(const DeviceContextImp&) = delete;

  bool ownsDC() const { return m_ownsDC; }
  HWND window() const { return m_window; }
  HDC dc() const { return m_dc; }

private:
  bool m_ownsDC;
  HWND m_window;
  HDC m_dc;
};

/// A device context with shared ownership. Built on a null window it is empty and every query
/// answers null, 0 or false.
class MXPAL_API DeviceContext {
public:
  DeviceContext();
  /// An owning imp of GetDC(hwnd); the flag is not used.
  DeviceContext(void* hwnd, bool unused);
  /// A non-owning imp of a DC the caller keeps.
  DeviceContext(void* hwnd, void* hdc);
  explicit DeviceContext(std::shared_ptr<DeviceContextImp> imp);
  DeviceContext(const DeviceContext& other);
  DeviceContext& operator=(const DeviceContext& other);
  ~DeviceContext();

  /// The DC of a hidden message-only window of class "PAL::DeviceContext_dummywnd" (CS_OWNDC),
  /// for drawing and measuring without a window of the host. The window is kept for the life of
  /// the process.
  static DeviceContext createDefault(float width, float height);

  WindowHandle GetAssociatedWindowHandle() const;
  void* rawNativePtr() const;
  bool isValid() const;
  unsigned getNearestColor(unsigned color) const;
  /// Nothing: the DC is released when the last copy goes away.
  void release();

private:
  std::shared_ptr<DeviceContextImp> m_imp;
};

}  // namespace WindowingSystem

/// A window seen as a drawing surface.
class MXPAL_API View {
public:
  explicit View(const WindowingSystem::WindowHandle& window);
  View(const View& other);
  View& operator=(const View& other);
  ~View();

  WindowingSystem::WindowHandle windowHandle() const;
  bool hasFocus() const;
  bool isEnabled() const;
  /// Conversions; a null window leaves the point as it is.
  MxPoint<int> clientToScreen(const MxPoint<int>& p) const;
  MxPoint<int> screenToClient(const MxPoint<int>& p) const;
  /// Screen to client in place; false for a null window.
  bool adjustScreenCoordinates(MxPoint<int>& p) const;
  /// Moves the cursor to p, given in client coordinates (screen ones for a null window).
  bool setSystemCursorPos(const MxPoint<int>& p) const;
  /// Whether a mouse move is waiting in the window's queue (nothing is removed). privateOnly:
  /// only the host's message 0x7FF0, whose screen position goes to next. Otherwise a mouse or
  /// pointer-update message at a client position other than last (a button message counts at
  /// any position); its client position goes to next.
  bool mouseMoveEventPending(bool privateOnly, const MxPoint<int>& last, MxPoint<int>& next) const;

private:
  std::unique_ptr<HWND> m_cell;
};

/// A child window under a view, covering its client area, that hosts a flip-model swap chain.
/// The child repaints itself in the background colour and follows the parent's size.
/// Made, used and destroyed on the thread of the parent window.
class MXPAL_API ChildDXGIFlipModeView {
public:
  static constexpr unsigned kResizePending = 1u;  ///< flag bit 0; the other bits are the caller's

  /// Creates the child of class "MRDXDM_CHILD_DXGI_FLIP_MODE_VIEW_CLASS"; WindowHandler() is
  /// null when the window could not be made.
  explicit ChildDXGIFlipModeView(void* parent);
  /// A copy shares the child window; only the object the window was made for destroys it (when
  /// it is destroyed, or assigned another view's window).
  ChildDXGIFlipModeView(const ChildDXGIFlipModeView& other);
  ChildDXGIFlipModeView& operator=(const ChildDXGIFlipModeView& other);
  /// A move hands the window over: the moved-to object owns it and its window procedure serves
  /// that object. The moved-from one is left as a copy.
  ChildDXGIFlipModeView(ChildDXGIFlipModeView&& other) noexcept;
  ChildDXGIFlipModeView& operator=(ChildDXGIFlipModeView&& other) noexcept;
  ~ChildDXGIFlipModeView();

  HWND WindowHandler() const { return m_child; }
  HWND ParentView() const { return m_parent; }
  /// Repaints the child when the colour changes.
  void SetBackgroundColor(unsigned char r, unsigned char g, unsigned char b);
  unsigned char GetBackgroundColorR() const { return m_color[0]; }
  unsigned char GetBackgroundColorG() const { return m_color[1]; }
  unsigned char GetBackgroundColorB() const { return m_color[2]; }
  void SetFlag(unsigned bits) { m_flags |= bits; }
  void ClearFlag(unsigned bits) { m_flags &= ~bits; }
  bool IsFlagSet(unsigned bits) const { return (m_flags & bits) != 0; }
  /// Moves the child to the bottom of the z-order unless it is already there.
  void PinViewOnBottom();
  void Resize(int cx, int cy);

private:
  void BackgroundColorChanged();
  void releaseOwnWindow();
  void takeOwnershipFrom(const ChildDXGIFlipModeView& other);

  HWND m_child;
  HWND m_parent;
  unsigned char m_color[4];  ///< red, green, blue, 0
  std::uint32_t m_flags;
};
static_assert(sizeof(ChildDXGIFlipModeView) == 24);

/// A disabled child of the desktop of class "Static" for off-screen use; null on failure.
MXPAL_API void* CreateDummyView(int width, int height, void* instance, void* id);
MXPAL_API void DestroyDummyView(void* window);
MXPAL_API float GetBackingScaleFactor(void* window);  ///< 1
MXPAL_API std::string GetOnlineGraphicEngineName();   ///< empty

namespace Win32Interop {
MXPAL_API unsigned long getLastError();
MXPAL_API void* getDesktopWindow();
}  // namespace Win32Interop

namespace Color {
enum ColorType : int {
  Window = 1,
  WindowText = 2,
  Highlight = 3,
  HighlightText = 4,
  InfoBackground = 5,
  InfoText = 6,
};
/// The system colour as a COLORREF; 0 for a type outside the list.
MXPAL_API unsigned long getSysColor(ColorType type);
}  // namespace Color

/// Display metrics of the process: 96, 96, 1920 x 1080 until initialised or set.
namespace DeviceCaps {
/// Reads the screen's logical pixels and resolution; true.
MXPAL_API bool initDeviceCaps();
MXPAL_API bool updateDeviceCaps(float unusedWidth, float unusedHeight);
MXPAL_API int getLogicalPixelsX();
MXPAL_API int getLogicalPixelsY();
MXPAL_API int getHorizontalRes();
MXPAL_API int getVerticalRes();
/// Logical pixels X over 96.
MXPAL_API float getDpiScalingValue();
/// Scales both logical-pixel values by scale (repeated calls compound) and stores the size.
MXPAL_API void setDisplayMetrics(float scale, float width, float height);
}  // namespace DeviceCaps

namespace GraphicsImage {

enum class ImageBufferFormat { Unknown = 0, Png, Jpeg, Bmp, Gif, Tiff };  ///< not used

class ImageImp;

/// An image decoded from memory through GDI+ (started on first use and kept for the life of the
/// process). Without content, or when the bytes do not decode, the size is 0 x 0.
class MXPAL_API Image {
public:
  Image(const unsigned char* data, int length, ImageBufferFormat format);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  unsigned pixelWidth() const;
  unsigned pixelHeight() const;
  /// The GDI+ image object (a Gdiplus::Image*), null without content.
  void* handle() const;

private:
  friend class ImageImp;
  std::unique_ptr<ImageImp> m_imp;
};

class MXPAL_API ImageImp {
public:
  static ImageImp* getImp(Image* image);
  explicit ImageImp(void* gdiplusImage) : m_image(gdiplusImage) {}
  ~ImageImp();
  ImageImp(const ImageImp&) = delete;
  ImageImp& operator=(const ImageImp&) = delete;

  void* handle() const { return m_image; }
  unsigned pixelWidth() const;
  unsigned pixelHeight() const;

private:
  void* m_image;
};

}  // namespace GraphicsImage
}  // namespace Tessmark::Meridox::PAL

// Display metrics of the process, read from the screen or set by the host.
#include <atomic>

#include "pal/windowing.h"

namespace Tessmark::Meridox::PAL::DeviceCaps {
namespace {

std::atomic<float> g_logicalX{96.0f};
std::atomic<float> g_logicalY{96.0f};
std::atomic<float> g_horizontal{1920.0f};
std::atomic<float> g_vertical{1080.0f};

}  // namespace

bool initDeviceCaps() {
  HDC screen = GetDC(nullptr);
  const int x = GetDeviceCaps(screen, LOGPIXELSX);
  const int y = GetDeviceCaps(screen, LOGPIXELSY);
  const int h = GetDeviceCaps(screen, HORZRES);
  const int v = GetDeviceCaps(screen, VERTRES);
  ReleaseDC(nullptr, screen);
  g_logicalX = static_cast<float>(x);
  g_logicalY = static_cast<float>(y);
  g_horizontal = static_cast<float>(h);
  g_vertical = static_cast<float>(v);
  return true;
}

bool updateDeviceCaps(float, float) { return initDeviceCaps(); }

int getLogicalPixelsX() { return static_cast<int>(g_logicalX.load()); }
int getLogicalPixelsY() { return static_cast<int>(g_logicalY.load()); }
int getHorizontalRes() { return static_cast<int>(g_horizontal.load()); }
int getVerticalRes() { return static_cast<int>(g_vertical.load()); }
float getDpiScalingValue() { return static_cast<float>(getLogicalPixelsX()) / 96.0f; }

void setDisplayMetrics(float scale, float width, float height) {
  g_logicalX = g_logicalX.load() * scale;
  g_logicalY = g_logicalY.load() * scale;
  g_horizontal = width;
  g_vertical = height;
}

}  // namespace Tessmark::Meridox::PAL::DeviceCaps

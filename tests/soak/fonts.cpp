// Font catalogue and metrics: readers measure fonts while another thread adds and removes a
// private font and clears the catalogue. Checked: every measurement is the one the font had
// when nothing else ran (a measurement is kept, so also while the private font is removed),
// the catalogue lists the private font while it is added, and no GDI object is leaked (the
// free GDI capacity is the same at the end; Wine's GetGuiResources is a stub).
#include "soak.h"

#include <algorithm>
#include <thread>

#include "pal/fonts.h"

namespace soak {
namespace {

namespace FontUtils = Tessmark::Meridox::PAL::FontUtils;

constexpr int kReaders = 6;
const wchar_t* const kStable[] = {L"Liberation Sans", L"DejaVu Sans", L"Liberation Mono"};
const wchar_t kPrivate[] = L"MxPal Sample";
const wchar_t kText[] = L"Soak 0123 WAVE fi";

FontUtils::FontInformation fontNamed(const std::wstring& name) {
  FontUtils::FontInformation font;
  font.name = name;
  return font;
}

struct Measure {
  FontUtils::FontMetrics metrics;
  FontUtils::TextExtentsMetrics extents;
  float advances[std::size(kText)] = {};
};

Measure measure(const std::wstring& name) {
  Measure m;
  const FontUtils::FontInformation font = fontNamed(name);
  m.metrics = FontUtils::getFontMetrics(font);
  m.extents = FontUtils::getExtentsMetrics(font, kText, 0, 1.0, 1, 1, m.advances);
  return m;
}

bool same(const Measure& a, const Measure& b) {
  if (a.metrics.emHeight != b.metrics.emHeight || a.metrics.ascent != b.metrics.ascent ||
      a.metrics.descent != b.metrics.descent || a.metrics.lineSpacing != b.metrics.lineSpacing ||
      a.metrics.faceName != b.metrics.faceName || a.extents.topRight.x != b.extents.topRight.x ||
      a.extents.topRight.y != b.extents.topRight.y || a.extents.bottomLeft.y != b.extents.bottomLeft.y)
    return false;
  for (std::size_t i = 0; i + 1 < std::size(kText); ++i)
    if (a.advances[i] != b.advances[i]) return false;
  return true;
}

std::string describe(const Measure& m) {
  return narrow(m.metrics.faceName) + " em " + std::to_string(m.metrics.emHeight) + " width " +
         std::to_string(m.extents.topRight.x);
}

// How many more GDI objects this process can make (up to a cap): the same number before and
// after means nothing was leaked.
std::size_t freeGdiCapacity() {
  std::vector<HGDIOBJ> made;
  for (std::size_t i = 0; i < 200000; ++i) {
    HGDIOBJ brush = CreateSolidBrush(RGB(i & 255, 0, 0));
    if (!brush) break;
    made.push_back(brush);
  }
  for (HGDIOBJ object : made) DeleteObject(object);
  return made.size();
}

bool catalogueLists(const std::wstring& name) {
  for (const FontUtils::FontInformation& font : FontUtils::getAllInstalledFonts())
    if (font.name == name) return true;
  return false;
}

}  // namespace

void fontsScenario(Run& run) {
  const std::wstring folder = freshFolder(L"fonts"), file = folder + L"\\soak-sample.ttf";
  if (!run.check(CopyFileW((buildFolder() + L"\\fixtures\\fonts\\mxsample.ttf").c_str(),
                           file.c_str(), FALSE) != FALSE,
                 0, "the fixture font could not be copied"))
    return;

  // What each font measures when nothing else runs. A measurement is kept for the process's
  // life, so the private font is measured first while it is there.
  std::vector<Measure> stable;
  for (const wchar_t* name : kStable) stable.push_back(measure(name));
  if (!run.check(FontUtils::addExternalFont(file), 0, "the private font could not be added")) return;
  const Measure with = measure(kPrivate);
  run.check(with.metrics.faceName == kPrivate, 0, "the private font was measured as " + describe(with));
  run.check(catalogueLists(kPrivate), 0, "the catalogue does not list the added private font");
  run.check(FontUtils::removeExternalFont(file), 0, "the private font could not be removed");

  std::atomic<bool> stop{false};
  auto readers = [&](int round) {
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r)
      threads.emplace_back([&, r] {
        auto random = generator(run.seed(), round * 100 + r + 1);
        for (std::uint64_t n = 1; !stop; ++n) {
          const std::uint64_t step = static_cast<std::uint64_t>(round * 100 + r + 1) * 1000000000000ull + n;
          const std::size_t which = between(random, 0, std::size(kStable));
          if (which < std::size(kStable)) {
            const Measure m = measure(kStable[which]);
            run.check(same(m, stable[which]), step,
                      narrow(kStable[which]) + " measured " + describe(m) + ", alone " + describe(stable[which]));
            run.check(FontUtils::isWideCharSupportedByFont(L'a', kStable[which]), step,
                      narrow(kStable[which]) + " lost its 'a'");
          } else {
            const Measure m = measure(kPrivate);
            run.check(same(m, with), step,
                      "the private font measured " + describe(m) + ", not as before (" + describe(with) + ")");
          }
          ++run.operations;
        }
      });
    return threads;
  };

  // The changer: add, list, clear, remove, in a random order of small steps.
  auto random = generator(run.seed(), 0);
  bool added = false;
  auto change = [&](std::uint64_t step) {
    switch (between(random, 0, 3)) {
      case 0:
        if (!added) added = run.check(FontUtils::addExternalFont(file), step, "the private font could not be added");
        break;
      case 1:
        if (added) {
          run.check(FontUtils::removeExternalFont(file), step, "the private font could not be removed");
          added = false;
        }
        break;
      case 2:
        FontUtils::clearCachedInstallFonts();
        break;
      default:
        // The catalogue is read by this thread only: readers must not read it while it changes.
        if (added) run.check(catalogueLists(kPrivate), step, "the catalogue does not list the added private font");
    }
    ++run.faults;
    ++run.operations;
    Sleep(static_cast<DWORD>(between(random, 0, 20)));
  };
  auto finish = [&](std::vector<std::thread>& threads) {
    stop = true;
    for (std::thread& thread : threads) thread.join();
    stop = false;
    if (added) run.check(FontUtils::removeExternalFont(file), 0, "the private font could not be removed");
    added = false;
    FontUtils::clearCachedInstallFonts();
  };

  // A first round lets the system's own caches grow to what concurrent readers need (Wine
  // keeps the device contexts it made for them); the GDI capacity is measured after it.
  std::uint64_t step = 1;
  std::vector<std::thread> warmUp = readers(0);
  // At least 1.5 s: in a short run beside a loaded machine a tenth of it was too little.
  for (const ULONGLONG until = std::max<ULONGLONG>(run.durationMs() / 10, 1500); run.elapsedMs() < until; ++step)
    change(step);
  finish(warmUp);
  const std::size_t gdiBefore = freeGdiCapacity();
  run.threads = kReaders + 1;
  std::vector<std::thread> main = readers(1);
  for (; !run.timeUp(); ++step) change(step);
  finish(main);
  const std::size_t gdiAfter = freeGdiCapacity();
  run.check(gdiAfter >= gdiBefore, 0,
            "GDI objects leaked: " + std::to_string(gdiBefore - gdiAfter) + " fewer can be made than before");
  run.note("free GDI capacity " + std::to_string(gdiBefore) + " -> " + std::to_string(gdiAfter));
  removeTree(folder);
}

}  // namespace soak

// Registry and settings: in two processes, one on the operating-system registry and one on
// the virtual registry (the test build's redirect module), eight threads read and write
// settings containers and product settings while another deletes and recreates the keys.
// Checked: every read gives the default or a value some writer wrote whole, and the keys the
// process opened are all closed again at the end.
#include "soak.h"

#include <cstdio>
#include <thread>

#include "pal/registry.h"
#include "pal/settings.h"
#include "redirect/fake_registry_control.h"

namespace soak {
namespace {

namespace PAL = Tessmark::Meridox::PAL;
namespace Settings = Tessmark::Meridox::PAL::Settings;

constexpr int kThreads = 8;
constexpr int kContainers = 4;

struct Figures {
  volatile LONG64 operations, faults, violations, threads;
};

// A text that carries its own check: "<writer>.<n>:<length>:<letters>".
std::wstring valueText(unsigned writer, std::uint64_t n) {
  const std::size_t length = (n * 131 + writer * 17) % 400;
  std::wstring text = std::to_wstring(writer) + L"." + std::to_wstring(n) + L":" + std::to_wstring(length) + L":";
  for (std::size_t i = 0; i < length; ++i) text += static_cast<wchar_t>(L'a' + (n + i) % 26);
  return text;
}

bool wellFormed(const std::wstring& text) {
  unsigned writer = 0;
  unsigned long long n = 0;
  if (std::swscanf(text.c_str(), L"%u.%llu:", &writer, &n) != 2) return false;
  return text == valueText(writer, n);
}

// Numbers whose two halves agree, so that a number made of two writes shows.
unsigned int numberFor(std::uint64_t n) {
  const unsigned low = static_cast<unsigned>(n & 0xFFFF);
  return (~low << 16) | low;
}
bool wellFormedNumber(unsigned int value) { return value == 0 || (value >> 16) == (~value & 0xFFFF); }

std::wstring containerName(std::uint64_t i) { return L"c" + std::to_wstring(i % kContainers); }

}  // namespace

// registry <os|virtual> <root key> <figures block> <seed> <milliseconds> [-isKestraDoc]
int registryChild(const std::vector<std::wstring>& arguments) {
  if (arguments.size() < 5) return 2;
  const bool virtualRegistry = arguments[0] == L"virtual";
  const std::wstring root = arguments[1];
  SharedBlock block(arguments[2], sizeof(Figures));
  if (!block.good()) return 3;
  Figures* figures = block.as<Figures>();
  Run run(virtualRegistry ? "registry (virtual)" : "registry (system)", std::wcstod(arguments[4].c_str(), nullptr) / 1000,
          std::wcstoull(arguments[3].c_str(), nullptr, 10));
  const auto expected = virtualRegistry ? PAL::Registry::BackEndKind::Virtual : PAL::Registry::BackEndKind::OperatingSystem;
  run.check(PAL::Registry::backEndKind() == expected, 0, "the wrong registry back-end is in force");

  Settings::Roots::initializeFromRoots(root.c_str(), (root + L"\\Product").c_str(),
                                       MxLocale(L"en", L"US"));
  // A first use of every container, then the counts the end must come back to.
  for (int i = 0; i < kContainers; ++i) Settings::write().roaming(containerName(i).c_str()).setString(L"s", L"");
  FakeRegistryControl* fake = fakeRegistryControl();
  run.check(!virtualRegistry || fake, 0, "the virtual registry's control block is missing");
  const LONG openBefore = fake ? fake->openHandles : 0;
  DWORD handlesBefore = 0, handlesAfter = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handlesBefore);

  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t)
    threads.emplace_back([&run, t] {
      auto random = generator(run.seed(), t + 1);
      for (std::uint64_t n = 1; !run.timeUp(); ++n) {
        const std::uint64_t step = t * 1000000000000ull + n;
        const std::wstring name = containerName(between(random, 0, kContainers - 1));
        switch (between(random, 0, 5)) {
          case 0: {
            Settings::Container c = Settings::write().roaming(name.c_str());
            const std::wstring text = valueText(t, n);
            c.setString(L"s", text.c_str());
            c.setUInt32(L"u", numberFor(n));
            c.setDouble(L"d", static_cast<double>(numberFor(n)));
            break;
          }
          case 1:
          case 2: {
            const Settings::ReadOnlyContainer c = Settings::read().roaming(name.c_str());
            const std::wstring text = c.getString(L"s", L"");
            run.check(text.empty() || wellFormed(text), step, "a read gave a value no writer wrote: " + narrow(text.substr(0, 60)));
            const unsigned int number = c.getUInt32(L"u", 0);
            run.check(wellFormedNumber(number), step, "a read gave a number no writer wrote: " + std::to_string(number));
            const double d = c.getDouble(L"d", 0);
            run.check(d == 0 || wellFormedNumber(static_cast<unsigned int>(d)), step,
                      "a read gave a double no writer wrote: " + std::to_string(d));
            break;
          }
          case 3: {
            // Product settings: every root's "Settings.Soak" visited, user roots included.
            Settings::read().getProductSettings(
                L"Settings.Soak",
                [&](const Settings::Container& c) {
                  const std::wstring text = const_cast<Settings::Container&>(c).getString(L"s", L"");
                  run.check(text.empty() || wellFormed(text), step,
                            "a product setting gave a value no writer wrote: " + narrow(text.substr(0, 60)));
                  return true;
                },
                true);
            Settings::write().roaming(L"Settings.Soak").setString(L"s", valueText(t, n).c_str());
            break;
          }
          case 4: {
            std::map<std::wstring, std::wstring> all = Settings::write().roaming(name.c_str()).getAllStringValues({});
            for (const auto& [value, text] : all)
              run.check(text.empty() || wellFormed(text), step,
                        "an enumerated value is not one a writer wrote: " + narrow(text.substr(0, 60)));
            break;
          }
          default: {
            // The deleter's part: a key with everything in it goes, the next writer makes it again.
            Settings::write().roaming(name.c_str()).remove();
            ++run.faults;
          }
        }
        ++run.operations;
      }
    });
  for (std::thread& thread : threads) thread.join();
  GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
  run.check(handlesAfter <= handlesBefore, 0,
            "process handles grew from " + std::to_string(handlesBefore) + " to " + std::to_string(handlesAfter));
  if (fake)
    run.check(fake->openHandles == openBefore, 0,
              "virtual keys open: " + std::to_string(openBefore) + " before, " + std::to_string(fake->openHandles) + " after");
  if (!virtualRegistry) mxRegDeleteKey(HKEY_CURRENT_USER, root.c_str(), true);
  InterlockedExchange64(&figures->operations, static_cast<LONG64>(run.operations.load()));
  InterlockedExchange64(&figures->faults, static_cast<LONG64>(run.faults.load()));
  InterlockedExchange64(&figures->violations, static_cast<LONG64>(run.violations()));
  InterlockedExchange64(&figures->threads, kThreads);
  return 0;
}

void registryScenario(Run& run) {
  const std::wstring redirect = buildFolder() + L"\\fixtures\\redirect";
  const std::wstring root = L"Software\\MxPalSoak\\" + std::to_wstring(GetCurrentProcessId());
  struct Side {
    const wchar_t* kind;
    std::wstring block;
    HANDLE process = nullptr;
  } sides[] = {{L"os", L"registry-os-" + std::to_wstring(GetCurrentProcessId())},
               {L"virtual", L"registry-virtual-" + std::to_wstring(GetCurrentProcessId())}};
  std::vector<std::unique_ptr<SharedBlock>> blocks;
  for (Side& side : sides) {
    blocks.push_back(std::make_unique<SharedBlock>(side.block, sizeof(Figures)));
    const bool isVirtual = std::wstring(side.kind) == L"virtual";
    side.process = startChild(std::wstring(L"registry ") + side.kind + L" \"" + root + L"\" " + side.block + L" " +
                                  std::to_wstring(run.seed()) + L" " + std::to_wstring(run.durationMs()) +
                                  (isVirtual ? L" -isKestraDoc" : L""),
                              nullptr, isVirtual ? redirect.c_str() : nullptr);
    run.check(side.process != nullptr, 0, "a registry child could not be started");
    ++run.processes;
  }
  int threads = 1;
  for (std::size_t i = 0; i < std::size(sides); ++i) {
    const DWORD code = sides[i].process ? waitForExit(sides[i].process, static_cast<DWORD>(run.durationMs() + 60000)) : 1;
    run.check(code == 0, 0, narrow(sides[i].kind) + " child ended with " + std::to_string(code));
    if (sides[i].process) CloseHandle(sides[i].process);
    const Figures* f = blocks[i]->as<Figures>();
    run.operations += static_cast<std::uint64_t>(f->operations);
    run.faults += static_cast<std::uint64_t>(f->faults);
    for (LONG64 v = 0; v < f->violations; ++v) run.violation(0, narrow(sides[i].kind) + " child: see its lines above");
    threads += static_cast<int>(f->threads);
  }
  run.threads = threads;
}

}  // namespace soak

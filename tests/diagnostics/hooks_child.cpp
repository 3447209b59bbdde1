// Installs a logger host and a telemetry engine, then ends normally. Their destructors report
// on standard output (written directly, since the runtime's own streams are flushed and closed
// before the library unloads), so the test sees whether the library deleted them at exit.
#include <windows.h>

#include <cstring>
#include <memory>

#include "pal/telemetry.h"

namespace Telemetry = Tessmark::Meridox::PAL::Telemetry;
namespace Log = Tessmark::Meridox::PAL::Log;

namespace {

void report(const char* line) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
}

class Host : public Log::ILoggerHost {
public:
  ~Host() override { report("host destroyed\n"); }
  void log(const std::string&, const std::string&, Log::LogLevel) override {}
};

class Engine : public Telemetry::NimbraTelemetryEngineBase {
public:
  ~Engine() override { report("engine destroyed\n"); }
  void transmitEvent(const Telemetry::TelemetryEvent&, Telemetry::TelemetryService) const override {}
};

}  // namespace

int main() {
  Log::setLoggerHost(std::make_unique<Host>());
  Telemetry::setTelemetryEngine(std::make_unique<Engine>());
  report("installed\n");
  return 0;
}

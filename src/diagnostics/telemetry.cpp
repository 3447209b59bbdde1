// The telemetry engine hook and the JSON form of an event, the logger host, the channels and
// the message utilities.
#include <windows.h>

#include <json/json.h>

#include <iomanip>
#include <mutex>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "pal/telemetry.h"

namespace Tessmark::Meridox::PAL::Telemetry {
namespace {

class DefaultTelemetryEngineImpl final : public ITelemetryEngine {
public:
  bool initialize(MxCipUtil*) override { return true; }
  void unInitialize() override {}
  bool isActive() const override { return true; }
  void sendEvent(const TelemetryEvent&, TelemetryService) const override {}
};

// Made at load, so that getTelemetryEngine never allocates.
DefaultTelemetryEngineImpl gDefaultEngine;
// Owned (handed back on replacement) but not deleted at process exit: its code is the host's,
// which may be shut down already when this library's static destructors run under the loader
// lock.
ITelemetryEngine* gCustomEngine = nullptr;
bool (*gSendEventCallback)(TelemetryEvent&) = nullptr;

// Through a scratch buffer of six bytes per unit plus six; a failed conversion gives "".
std::string utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  std::vector<char> buffer(text.size() * 6 + 6);
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    buffer.data(), static_cast<int>(buffer.size()), nullptr, nullptr);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

ITelemetryEngine::~ITelemetryEngine() = default;

bool NimbraTelemetryEngineBase::initialize(MxCipUtil*) { return true; }
void NimbraTelemetryEngineBase::unInitialize() {}
bool NimbraTelemetryEngineBase::isActive() const { return true; }
void NimbraTelemetryEngineBase::sendEvent(const TelemetryEvent& event, TelemetryService service) const {
  if (!isActive()) return;
  // The callback may rewrite the copy; the caller's event stays as it was.
  TelemetryEvent copy = event;
  if (gSendEventCallback && !gSendEventCallback(copy)) return;
  transmitEvent(copy, service);
}

ITelemetryEngine* getTelemetryEngine() {
  return gCustomEngine ? gCustomEngine : static_cast<ITelemetryEngine*>(&gDefaultEngine);
}
bool isDefaultEngine() { return gCustomEngine == nullptr; }

std::unique_ptr<ITelemetryEngine> setTelemetryEngine(std::unique_ptr<ITelemetryEngine> engine) {
  return std::unique_ptr<ITelemetryEngine>(std::exchange(gCustomEngine, engine.release()));
}

void setSendEventCallback(bool (*callback)(TelemetryEvent&)) { gSendEventCallback = callback; }

std::string toJson(const TelemetryEvent& event) {
  Json::Value root(Json::objectValue);
  root["name"] = utf8(event.name);
  root["type"] = utf8(event.type);
  Json::Value attributes(Json::objectValue);
  for (const auto& [key, value] : event.attributes) attributes[utf8(key)] = utf8(value);
  root["attributes"] = attributes;
  Json::FastWriter writer;
  return writer.write(root);
}

std::wstring double_att_to_wstring(double value) {
  std::wostringstream out;
  out << std::scientific << value;
  return out.str();
}

}  // namespace Tessmark::Meridox::PAL::Telemetry

namespace Tessmark::Meridox::PAL::Log {
namespace {
// Owned, deleted when replaced, but like the custom engine not deleted at process exit.
ILoggerHost* gLoggerHost = nullptr;
}  // namespace

ILoggerHost::~ILoggerHost() = default;

void setLoggerHost(std::unique_ptr<ILoggerHost> host) {
  // The old host goes only once the new one is in place, so a host that logs from its
  // destructor never reaches a half-replaced hook.
  std::unique_ptr<ILoggerHost> previous(std::exchange(gLoggerHost, host.release()));
}
bool isLogEnabled() { return gLoggerHost != nullptr; }
void log(const std::string& first, const std::string& second, LogLevel level) {
  if (gLoggerHost) gLoggerHost->log(first, second, level);
}
std::string logLevelToString(LogLevel level) {
  switch (level) {
    case debug: return "DEBUG";
    case info: return "INFO";
    case warning: return "WARN";
    case error: return "ERROR";
  }
  return std::string();
}

}  // namespace Tessmark::Meridox::PAL::Log

namespace Tessmark::Meridox::PAL::MessageQueue {
namespace {
IChannel* gProxySide = nullptr;
IChannel* gStubSide = nullptr;
}  // namespace

void setProxySideChannel(IChannel* channel) { gProxySide = channel; }
IChannel* proxySideChannel() { return gProxySide; }
void setStubSideChannel(IChannel* channel) { gStubSide = channel; }
IChannel* stubSideChannel() { return gStubSide; }

}  // namespace Tessmark::Meridox::PAL::MessageQueue

namespace Tessmark::Meridox::AsyncApi::ApiCodeGenHosting {
IChannel* Proxy::ApiObject::channel() { return PAL::MessageQueue::proxySideChannel(); }
IChannel* Stub::ApiObject::channel() { return PAL::MessageQueue::stubSideChannel(); }
}  // namespace Tessmark::Meridox::AsyncApi::ApiCodeGenHosting

namespace Tessmark::Meridox::PAL::MessageUtilities {
namespace {

// Seeded once at load from the system's random device.
struct RandomSource {
  std::mutex lock;
  std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::uint64_t> whole{0, UINT64_MAX};
};
RandomSource gRandom;

}  // namespace

std::string random_string() {
  std::uint64_t value;
  {
    std::lock_guard<std::mutex> hold(gRandom.lock);
    value = gRandom.whole(gRandom.engine);
  }
  return std::to_string(value);
}

std::uint64_t computeFnv1aHash(std::initializer_list<std::uint64_t> values) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (std::uint64_t value : values) {
    for (int i = 0; i < 8; ++i) {
      hash ^= (value >> (8 * i)) & 0xFF;
      hash *= 0x100000001b3ULL;
    }
  }
  return hash;
}

void checkAdditionalMessages(bool) {}
bool shouldCheckAdditionalMessages() { return false; }

}  // namespace Tessmark::Meridox::PAL::MessageUtilities

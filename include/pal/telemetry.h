/// \file
/// Telemetry, logging and messaging hooks: the replaceable telemetry engine and its JSON form of
/// an event, the logger host, the two channels of the asynchronous API layer, and two message
/// utilities. The library sends no telemetry and writes no log itself: it holds the hooks.
///
/// Hooks are plain process-wide values: install them during start-up, before other threads use
/// them. Interfaces below are called by slot order: never reorder their members. GCC gives a
/// virtual destructor two vtable entries, so the order is binary-compatible with GCC builds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "pal/export.h"

class MxCipUtil;

namespace Tessmark::Meridox::AsyncApi::ApiCodeGenHosting {

/// The transport of the asynchronous API layer; implemented by the host, never owned here.
class IChannel;

namespace Proxy {
class MXPAL_API ApiObject {
public:
  /// The proxy-side channel (MessageQueue::proxySideChannel).
  static IChannel* channel();
};
}  // namespace Proxy
namespace Stub {
class MXPAL_API ApiObject {
public:
  /// The stub-side channel (MessageQueue::stubSideChannel).
  static IChannel* channel();
};
}  // namespace Stub

}  // namespace Tessmark::Meridox::AsyncApi::ApiCodeGenHosting

namespace Tessmark::Meridox::PAL::Telemetry {

/// Where an event goes; the values are the host's.
enum TelemetryService : int {};

struct TelemetryEvent {
  std::wstring name;
  std::wstring type;
  std::map<std::wstring, std::wstring> attributes;  ///< ordered by code unit
};

class MXPAL_API ITelemetryEngine {
public:
  virtual ~ITelemetryEngine();
  virtual bool initialize(MxCipUtil* util) = 0;
  virtual void unInitialize() = 0;
  virtual bool isActive() const = 0;
  virtual void sendEvent(const TelemetryEvent& event, TelemetryService service) const = 0;
};

/// A base for engines written elsewhere: active, and sendEvent hands a copy of each event to
/// the send-event callback (which may change or stop it) before transmitEvent delivers it.
class MXPAL_API NimbraTelemetryEngineBase : public ITelemetryEngine {
public:
  bool initialize(MxCipUtil* util) override;
  void unInitialize() override;
  bool isActive() const override;
  void sendEvent(const TelemetryEvent& event, TelemetryService service) const override;
  virtual void transmitEvent(const TelemetryEvent& event, TelemetryService service) const = 0;
};

/// The installed engine, else the library's default one (active, sends nothing). Never null.
MXPAL_API ITelemetryEngine* getTelemetryEngine();
MXPAL_API bool isDefaultEngine();
/// Installs engine (null: back to the default) and hands back the one installed before (null if
/// none). Neither engine is initialised or uninitialised here. One still installed when the
/// process ends is not deleted: its host may be gone by then.
MXPAL_API std::unique_ptr<ITelemetryEngine> setTelemetryEngine(std::unique_ptr<ITelemetryEngine> engine);
/// Called by NimbraTelemetryEngineBase::sendEvent with a copy of each event; false stops it.
/// Null clears it.
MXPAL_API void setSendEventCallback(bool (*callback)(TelemetryEvent& event));
/// {"attributes":{...},"name":"...","type":"..."} and a line feed, compact, in UTF-8. A text
/// that cannot be converted becomes empty.
MXPAL_API std::string toJson(const TelemetryEvent& event);
/// Scientific notation with six decimals: 2.5 gives "2.500000e+00".
MXPAL_API std::wstring double_att_to_wstring(double value);

}  // namespace Tessmark::Meridox::PAL::Telemetry

namespace Tessmark::Meridox::PAL::Log {

enum LogLevel : int { debug = 1, info = 2, warning = 3, error = 4 };

class MXPAL_API ILoggerHost {
public:
  virtual ~ILoggerHost();
  virtual void log(const std::string& first, const std::string& second, LogLevel level) = 0;
};

/// Takes ownership of host (null: no logging); the previous host is deleted. One still
/// installed when the process ends is not deleted (set null to delete it before).
MXPAL_API void setLoggerHost(std::unique_ptr<ILoggerHost> host);
MXPAL_API bool isLogEnabled();
/// Passes the arguments unchanged to the host; nothing without one.
MXPAL_API void log(const std::string& first, const std::string& second, LogLevel level);
/// "DEBUG", "INFO", "WARN", "ERROR"; empty for any other value.
MXPAL_API std::string logLevelToString(LogLevel level);

}  // namespace Tessmark::Meridox::PAL::Log

namespace Tessmark::Meridox::PAL::MessageQueue {

using IChannel = Tessmark::Meridox::AsyncApi::ApiCodeGenHosting::IChannel;

MXPAL_API void setProxySideChannel(IChannel* channel);
MXPAL_API IChannel* proxySideChannel();
MXPAL_API void setStubSideChannel(IChannel* channel);
MXPAL_API IChannel* stubSideChannel();

}  // namespace Tessmark::Meridox::PAL::MessageQueue

namespace Tessmark::Meridox::PAL::MessageUtilities {

/// One uniformly drawn 64-bit value as decimal digits (1 to 20, no sign, no leading zeros).
/// Thread-safe.
MXPAL_API std::string random_string();
/// 64-bit FNV-1a over the values' bytes, each value least significant byte first; the offset
/// basis for an empty list.
MXPAL_API std::uint64_t computeFnv1aHash(std::initializer_list<std::uint64_t> values);
MXPAL_API void checkAdditionalMessages(bool check);
MXPAL_API bool shouldCheckAdditionalMessages();

}  // namespace Tessmark::Meridox::PAL::MessageUtilities

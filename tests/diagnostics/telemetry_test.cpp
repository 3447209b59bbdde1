// The telemetry engine hook, the JSON form of events, the logger host, the channels and the
// message utilities.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "pal/telemetry.h"

namespace {

namespace Telemetry = Tessmark::Meridox::PAL::Telemetry;
namespace Log = Tessmark::Meridox::PAL::Log;
namespace MessageQueue = Tessmark::Meridox::PAL::MessageQueue;
namespace MessageUtilities = Tessmark::Meridox::PAL::MessageUtilities;
using Telemetry::TelemetryEvent;

// Kept apart from the engine so that a test can still read the counts, the destruction included,
// once the engine is gone.
struct Counters {
  int initialized = 0, uninitialized = 0, destroyed = 0;
  std::vector<TelemetryEvent> transmitted;
};

// Holds a reference to the test's Counters, which must therefore outlive the engine.
class CountingEngine : public Telemetry::NimbraTelemetryEngineBase {
public:
  explicit CountingEngine(Counters& counters, bool active = true) : counters_(counters), active_(active) {}
  ~CountingEngine() override { ++counters_.destroyed; }
  bool initialize(MxCipUtil*) override { return ++counters_.initialized, true; }
  void unInitialize() override { ++counters_.uninitialized; }
  bool isActive() const override { return active_; }
  // The method is const, yet it may record the event: the reference member stays the same while
  // the object it refers to changes.
  void transmitEvent(const TelemetryEvent& event, Telemetry::TelemetryService) const override {
    counters_.transmitted.push_back(event);
  }

private:
  Counters& counters_;
  bool active_;
};

// Expects the default engine on entry and puts it back before it ends, since the installed engine
// is shared by the whole process.
TEST(TelemetryEngine, InstallingAndRestoringTheDefault) {
  ASSERT_TRUE(Telemetry::isDefaultEngine());
  Telemetry::ITelemetryEngine* defaultEngine = Telemetry::getTelemetryEngine();
  ASSERT_NE(defaultEngine, nullptr);
  EXPECT_TRUE(defaultEngine->isActive());
  EXPECT_TRUE(defaultEngine->initialize(nullptr));

  Counters counters;
  auto engine = std::make_unique<CountingEngine>(counters);
  // Ownership moves into the library on the next step; the raw pointer is kept to compare
  // identities.
  CountingEngine* raw = engine.get();
  // Null is returned because the engine replaced here was the default one, which is not handed to
  // the caller.
  EXPECT_EQ(Telemetry::setTelemetryEngine(std::move(engine)), nullptr);
  EXPECT_FALSE(Telemetry::isDefaultEngine());
  EXPECT_EQ(Telemetry::getTelemetryEngine(), raw);

  // Null goes back to the default and hands the engine back, neither initialised nor closed.
  std::unique_ptr<Telemetry::ITelemetryEngine> back = Telemetry::setTelemetryEngine(nullptr);
  EXPECT_EQ(back.get(), raw);
  EXPECT_TRUE(Telemetry::isDefaultEngine());
  EXPECT_EQ(Telemetry::getTelemetryEngine(), defaultEngine);
  // No counter can be negative, so a zero sum proves that each of the three is zero.
  EXPECT_EQ(counters.initialized + counters.uninitialized + counters.destroyed, 0);
  // The caller owns the engine again, and resetting the pointer is what destroys it.
  back.reset();
  EXPECT_EQ(counters.destroyed, 1);
}

TEST(TelemetryEngine, SendEventPassesACopyThroughTheCallback) {
  Counters counters;
  const CountingEngine engine(counters);
  const TelemetryEvent event{L"open", L"usage", {{L"k", L"v"}}};

  // sendEvent comes from the base class and reaches the engine through isActive and transmitEvent,
  // which are what this test observes.
  engine.sendEvent(event, Telemetry::TelemetryService{});  // no callback: sent as it is
  Telemetry::setSendEventCallback([](TelemetryEvent& e) {
    e.name = L"renamed";
    return true;
  });
  engine.sendEvent(event, Telemetry::TelemetryService{});
  // A callback that returns false drops the event, so three sends leave two transmitted events.
  Telemetry::setSendEventCallback([](TelemetryEvent&) { return false; });
  engine.sendEvent(event, Telemetry::TelemetryService{});
  // The callback is global to the library. Left in place, it would also filter events sent by
  // later tests.
  Telemetry::setSendEventCallback(nullptr);

  ASSERT_EQ(counters.transmitted.size(), 2u);
  EXPECT_EQ(counters.transmitted[0].name, L"open");
  EXPECT_EQ(counters.transmitted[1].name, L"renamed");
  // The callback changed the name alone; the attributes arrive as they were given.
  EXPECT_EQ(counters.transmitted[1].attributes, event.attributes);
  EXPECT_EQ(event.name, L"open");

  // Static, so that the lambda can count without capturing anything.
  static int callbackCalls = 0;
  Telemetry::setSendEventCallback([](TelemetryEvent&) { return ++callbackCalls, true; });
  const CountingEngine inactive(counters, false);
  inactive.sendEvent(event, Telemetry::TelemetryService{});
  Telemetry::setSendEventCallback(nullptr);
  // An inactive engine stops the event before the callback runs, and nothing new is transmitted:
  // the count stays at 2.
  EXPECT_EQ(callbackCalls, 0);
  EXPECT_EQ(counters.transmitted.size(), 2u);
}

TEST(TelemetryJson, CompactSortedUtf8WithALineFeed) {
  // The attributes are given as b, then a, and come out as a, then b: the order is that of the
  // keys, not of insertion.
  EXPECT_EQ(Telemetry::toJson({L"n", L"t", {{L"b", L"2"}, {L"a", L"1"}}}),
            "{\"attributes\":{\"a\":\"1\",\"b\":\"2\"},\"name\":\"n\",\"type\":\"t\"}\n");
  EXPECT_EQ(Telemetry::toJson({L"", L"", {}}), "{\"attributes\":{},\"name\":\"\",\"type\":\"\"}\n");
  // The compact writer escapes what is not ASCII from the UTF-8 it is given: a wrong
  // conversion would show as other code points.
  EXPECT_EQ(Telemetry::toJson({L"caf\u00E9 \"q\"\\", L"\U0001F600", {{L"k\n", L""}}}),
            "{\"attributes\":{\"k\\n\":\"\"},\"name\":\"caf\\u00e9 \\\"q\\\"\\\\\",\"type\":\"\\ud83d\\ude00\"}\n");
}

TEST(TelemetryJson, DoubleAttributesInScientificNotation) {
  const struct {
    double value;
    const wchar_t* text;
  } cases[] = {{2.5, L"2.500000e+00"}, {-0.125, L"-1.250000e-01"}, {0.0, L"0.000000e+00"},
               {1e-300, L"1.000000e-300"}, {123456789.0, L"1.234568e+08"}};
  // Six digits follow the point, so 123456789 is rounded to 1.234568e+08. The exponent has at
  // least two digits and grows to three for 1e-300.
  for (const auto& c : cases) EXPECT_EQ(Telemetry::double_att_to_wstring(c.value), c.text);
}

struct Logged {
  std::string first, second;
  Log::LogLevel level;
};

// The list and the counter belong to the test and must outlive the host, whose destructor still
// writes to the counter.
class RecordingHost : public Log::ILoggerHost {
public:
  RecordingHost(std::vector<Logged>& log, int& destroyed) : log_(log), destroyed_(destroyed) {}
  ~RecordingHost() override { ++destroyed_; }
  void log(const std::string& first, const std::string& second, Log::LogLevel level) override {
    log_.push_back({first, second, level});
  }

private:
  std::vector<Logged>& log_;
  int& destroyed_;
};

TEST(LoggerHost, OwnedForwardedAndDeletedWhenReplaced) {
  std::vector<Logged> first, second;
  int firstDestroyed = 0, secondDestroyed = 0;
  // Relies on no host being installed when the test starts; the test removes its own at the end.
  EXPECT_FALSE(Log::isLogEnabled());
  Log::log("dropped", "", Log::info);  // no host: nothing happens

  Log::setLoggerHost(std::make_unique<RecordingHost>(first, firstDestroyed));
  EXPECT_TRUE(Log::isLogEnabled());
  Log::log("area", "text \xC3\xA9", Log::warning);
  Log::setLoggerHost(std::make_unique<RecordingHost>(second, secondDestroyed));
  // Checked right after the replacement, so the old host must be deleted by that call and not at
  // some later point.
  EXPECT_EQ(firstDestroyed, 1);
  // The level is passed on as a plain number: 9 has no name, yet it reaches the host unchanged.
  Log::log("b", "c", static_cast<Log::LogLevel>(9));
  Log::setLoggerHost(nullptr);
  EXPECT_EQ(secondDestroyed, 1);
  EXPECT_FALSE(Log::isLogEnabled());

  // A single entry also shows that the message logged before a host existed was discarded, not
  // kept for the first host to arrive.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].first, "area");
  EXPECT_EQ(first[0].second, "text \xC3\xA9");
  EXPECT_EQ(first[0].level, Log::warning);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].level, 9);
}

TEST(LoggerHost, HostAndEngineAreNotDeletedWhenTheProcessEnds) {
  // Their code is the host's: the library's static destructors, under the loader lock, must
  // not call into it.
  const auto child = mxpal::test::runChild(L"hooks_child.exe", L"");
  // What happens at process exit can't be observed from inside the process, so a child installs
  // the hooks and ends while its output is captured.
  ASSERT_EQ(child.exitCode, 0u) << child.output;
  // Without this check a child that printed nothing would pass the next one for the wrong reason.
  EXPECT_NE(child.output.find("installed"), std::string::npos) << child.output;
  EXPECT_EQ(child.output.find("destroyed"), std::string::npos) << child.output;
}

TEST(LoggerHost, LevelNames) {
  const struct {
    int level;
    const char* name;
  } cases[] = {{1, "DEBUG"}, {2, "INFO"}, {3, "WARN"}, {4, "ERROR"}, {0, ""}, {5, ""}, {-1, ""}};
  // Values just outside the named levels, 0, 5 and -1, give an empty string.
  for (const auto& c : cases)
    EXPECT_EQ(Log::logLevelToString(static_cast<Log::LogLevel>(c.level)), c.name) << c.level;
}

TEST(Channels, EachSideHasItsOwnPointer) {
  using Tessmark::Meridox::AsyncApi::ApiCodeGenHosting::IChannel;
  namespace Hosting = Tessmark::Meridox::AsyncApi::ApiCodeGenHosting;
  // The two integers merely supply distinct addresses; the test compares the pointers and never
  // uses them as channels.
  int a = 0, b = 0;
  auto* proxy = reinterpret_cast<IChannel*>(&a);
  auto* stub = reinterpret_cast<IChannel*>(&b);
  MessageQueue::setProxySideChannel(proxy);
  MessageQueue::setStubSideChannel(stub);
  EXPECT_EQ(MessageQueue::proxySideChannel(), proxy);
  EXPECT_EQ(MessageQueue::stubSideChannel(), stub);
  // The generated API classes must see the same pointer as the queue functions, each on its own
  // side.
  EXPECT_EQ(Hosting::Proxy::ApiObject::channel(), proxy);
  EXPECT_EQ(Hosting::Stub::ApiObject::channel(), stub);
  // Both pointers refer to locals of this test and would dangle after it returns.
  MessageQueue::setProxySideChannel(nullptr);
  MessageQueue::setStubSideChannel(nullptr);
  EXPECT_EQ(Hosting::Proxy::ApiObject::channel(), nullptr);
}

// Accepts exactly the decimal forms of an unsigned 64-bit value without superfluous zeros: "0"
// passes, while "" and "007" fail.
bool isDecimal64(const std::string& s) {
  if (s.empty() || s.size() > 20) return false;
  if (s.size() > 1 && s[0] == '0') return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // Up to 19 digits always fit. At 20 digits both strings have the same length, so comparing text
  // equals comparing numbers: a last digit of 6 instead of 5 is refused.
  return s.size() < 20 || s <= "18446744073709551615";
}

TEST(MessageUtilities, RandomStringsAreDecimal64BitValuesFromAnyThread) {
  // Sized before the threads start, so the vector never reallocates while they write.
  std::vector<std::string> drawn(400);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&drawn, t] {
      // Thread t fills its own hundred slots, for example 200 to 299 for t = 2. No slot is shared,
      // so no lock is needed.
      for (int i = 0; i < 100; ++i) drawn[t * 100 + i] = MessageUtilities::random_string();
    });
  // The strings may be read only after each thread has finished.
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct;
  size_t longOnes = 0;
  for (const std::string& s : drawn) {
    EXPECT_TRUE(isDecimal64(s)) << s;
    distinct.insert(s);
    if (s.size() >= 18) ++longOnes;
  }
  // Uniform over the whole range: all distinct, and nearly all of 18 digits or more.
  EXPECT_EQ(distinct.size(), drawn.size());
  // Values below 10^17 are about 0.5 % of the range, roughly 2 in 400. The limit tolerates up to 9
  // of them, so chance hardly ever fails the test.
  EXPECT_GT(longOnes, 390u);
}

TEST(MessageUtilities, Fnv1aOverTheBytesOfEachValue) {
  // With no input the result is the starting value of the 64-bit FNV hash.
  EXPECT_EQ(MessageUtilities::computeFnv1aHash({}), 0xcbf29ce484222325ULL);
  // A zero value still changes the hash, because each byte brings a multiplication even when the
  // exclusive-or has no effect.
  EXPECT_EQ(MessageUtilities::computeFnv1aHash({0}), 0xa8c7f832281a39c5ULL);
  EXPECT_EQ(MessageUtilities::computeFnv1aHash({0x0102030405060708ULL}), 0x0c6d4496e17859d5ULL);
  // The same two values in the other order must hash differently.
  EXPECT_EQ(MessageUtilities::computeFnv1aHash({1, 2}), 0x7717980363c8e066ULL);
  EXPECT_EQ(MessageUtilities::computeFnv1aHash({2, 1}), 0x072184407c3a4ac6ULL);
  EXPECT_FALSE(MessageUtilities::shouldCheckAdditionalMessages());
}

}  // namespace

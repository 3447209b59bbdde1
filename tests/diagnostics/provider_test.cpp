// The event provider as the shipped library carries it: registered at load, its binary manifest
// and message table present as resources of MxPal.dll.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "diagnostics/perf_events.h"
#include "pal/perflog.h"

namespace {

namespace Events = Tessmark::Meridox::PAL::PerfLog::Events;

HMODULE library() { return GetModuleHandleW(L"MxPal.dll"); }

std::uint32_t u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST(EventProvider, RegisteredWhenTheLibraryLoaded) {
  EXPECT_TRUE(PerfLog_IsProviderRegistered());
  // No trace listens under test: the writers are silent no-ops.
  EXPECT_FALSE(PerfLog_IsGenericEventEnabled());
  PerfLog_WriteGenericEvent(L"kind", L"payload\n");
  PerfLog_WriteMDIChildActivateEvent(true, nullptr, false);
}

TEST(EventProvider, BinaryManifestNamesTheProviderAndItsEvents) {
  ASSERT_NE(library(), nullptr);
  HRSRC found = FindResourceW(library(), MAKEINTRESOURCEW(1), L"WEVT_TEMPLATE");
  ASSERT_NE(found, nullptr);
  const DWORD size = SizeofResource(library(), found);
  const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(library(), found)));
  ASSERT_NE(data, nullptr);
  ASSERT_GE(size, 40u);
  EXPECT_EQ(std::memcmp(data, "CRIM", 4), 0);
  EXPECT_EQ(u32(data + 4), size);
  EXPECT_EQ(u32(data + 12), 1u);  // one provider
  EXPECT_EQ(std::memcmp(data + 16, &Events::kProviderGuid, 16), 0);
  const std::uint32_t provider = u32(data + 32);
  ASSERT_LT(provider + 20, size);
  EXPECT_EQ(std::memcmp(data + provider, "WEVT", 4), 0);
  // The element list ends with the events: one entry per row of the table.
  const std::uint32_t elements = u32(data + provider + 12);
  const std::uint32_t events = u32(data + provider + 20 + 8 * (elements - 1));
  ASSERT_LT(events + 12, size);
  EXPECT_EQ(std::memcmp(data + events, "EVNT", 4), 0);
  EXPECT_EQ(u32(data + events + 8), std::size(Events::kEvents));
  // The first event entry is event 1 with its descriptor fields.
  const std::uint8_t* first = data + events + 16;
  EXPECT_EQ(first[0] | first[1] << 8, 1);
  EXPECT_EQ(first[3], 16);  // channel
  EXPECT_EQ(first[4], 17);  // level
  EXPECT_EQ(first[5], 10);  // opcode
}

std::wstring message(DWORD id) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 library(), id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                 reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring result(text ? text : L"", n);
  LocalFree(text);
  while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r')) result.pop_back();
  return result;
}

TEST(EventProvider, MessageTableHoldsTheDisplayTexts) {
  EXPECT_EQ(message(Events::kMessageProviderName), L"Tessmark-Meridox");
  EXPECT_EQ(message(Events::kMessageChannelName), L"Performance");
  EXPECT_EQ(message(Events::kMessageCommandIlk_1), L"Subroutine (kMxEdCmdS)");
  EXPECT_EQ(message(Events::kMessageDocLockMode_20), L"kProtectedAutoWrite");
  EXPECT_EQ(message(Events::kMessageDocLockMode_64), L"kXWrite");
  EXPECT_EQ(message(Events::kMessageLispContextState_16), L"kMxVlDone");
  EXPECT_EQ(message(Events::taskMessage(68)), L"DocWin");
  EXPECT_EQ(message(Events::opcodeMessage(55)), L"WindowActivate");
  EXPECT_EQ(message(Events::levelMessage(19)), L"diagnostic");
}

}  // namespace

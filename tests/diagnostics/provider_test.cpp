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

// The bytes are copied rather than read through a cast pointer, because offsets taken from the
// resource carry no promise of alignment. The result is in the machine's byte order, little-endian
// on Windows.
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
  // Fatal assertions guard the steps whose result is dereferenced or used as an offset later; the
  // plain expectations let the test go on and report further differences.
  ASSERT_NE(library(), nullptr);
  HRSRC found = FindResourceW(library(), MAKEINTRESOURCEW(1), L"WEVT_TEMPLATE");
  ASSERT_NE(found, nullptr);
  const DWORD size = SizeofResource(library(), found);
  const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(library(), found)));
  ASSERT_NE(data, nullptr);
  // The fixed reads below reach byte 35: a 16-byte header, the 16-byte GUID at 16 and the
  // provider's offset at 32.
  ASSERT_GE(size, 40u);
  EXPECT_EQ(std::memcmp(data, "CRIM", 4), 0);
  EXPECT_EQ(u32(data + 4), size);
  EXPECT_EQ(u32(data + 12), 1u);  // one provider
  EXPECT_EQ(std::memcmp(data + 16, &Events::kProviderGuid, 16), 0);
  const std::uint32_t provider = u32(data + 32);
  // Offsets count from the start of the resource, not from the block that holds them, so each is
  // added to data and compared with size before use.
  ASSERT_LT(provider + 20, size);
  EXPECT_EQ(std::memcmp(data + provider, "WEVT", 4), 0);
  // The element list ends with the events: one entry per row of the table.
  const std::uint32_t elements = u32(data + provider + 12);
  // The list starts 20 bytes into the provider block and has 8 bytes per element, the offset
  // first. With 3 elements the last one is read at 20 + 8 * 2 = 36.
  const std::uint32_t events = u32(data + provider + 20 + 8 * (elements - 1));
  ASSERT_LT(events + 12, size);
  EXPECT_EQ(std::memcmp(data + events, "EVNT", 4), 0);
  EXPECT_EQ(u32(data + events + 8), std::size(Events::kEvents));
  // Each entry carries its descriptor; one with fields names its template, whose items are
  // the fields in order with their types.
  const std::uint8_t* lock = nullptr;
  for (std::uint32_t i = 0; i < u32(data + events + 8); ++i) {
    // Entries follow a 16-byte header and take 48 bytes each, so entry 2 starts at events + 112.
    // Row i of kEvents is compared with entry i, so both must keep the same order.
    const std::uint8_t* entry = data + events + 16 + 48 * i;
    // The id is stored low byte first: 0x2A, 0x00 gives 42.
    const USHORT id = static_cast<USHORT>(entry[0] | entry[1] << 8);
    const Events::EventInfo& row = Events::kEvents[i];
    EXPECT_EQ(id, row.descriptor.Id);
    EXPECT_EQ(entry[3], row.descriptor.Channel) << id;
    EXPECT_EQ(entry[4], row.descriptor.Level) << id;
    EXPECT_EQ(entry[5], row.descriptor.Opcode) << id;
    EXPECT_EQ(std::memcmp(entry + 8, &row.descriptor.Keyword, 8), 0) << id;
    // A zero offset means that the event has no template, which must agree with a row without
    // fields.
    const std::uint32_t temp = u32(entry + 20);
    EXPECT_EQ(temp != 0, row.fieldCount != 0) << id;
    if (temp) {
      ASSERT_LT(temp + 40, size);
      EXPECT_EQ(std::memcmp(data + temp, "TEMP", 4), 0) << id;
      EXPECT_EQ(u32(data + temp + 8), row.fieldCount) << id;
      EXPECT_EQ(std::memcmp(data + temp + 40, "\x0f\x01\x01\x00", 4), 0) << id;  // a BinXML fragment
    }
    // Event 42 serves as the sample for the field check after the loop, which needs its template's
    // address.
    if (id == 42) lock = data + temp;
  }
  ASSERT_NE(lock, nullptr);
  const struct {
    const wchar_t* name;
    std::uint8_t inType, outType;
  } fields[] = {{L"LockObject", 16, 19}, {L"Mode", 8, 8}, {L"Command", 1, 1}, {L"Force", 4, 4}};
  // The item table's offset also counts from the start of the resource, so it is added to data and
  // not to lock.
  const std::uint32_t items = u32(lock + 16);
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    // Each item takes 20 bytes: the input type at byte 4, the output type at byte 5, the name's
    // offset at byte 16.
    const std::uint8_t* item = data + items + 20 * i;
    EXPECT_EQ(item[4], fields[i].inType) << i;
    EXPECT_EQ(item[5], fields[i].outType) << i;
    const std::uint32_t name = u32(item + 16);
    ASSERT_LT(name + 4, size);
    // The first 4 bytes of a name record are skipped; the string constructor then reads up to the
    // terminating null.
    const std::wstring text(reinterpret_cast<const wchar_t*>(data + name + 4));
    EXPECT_EQ(text, fields[i].name);
  }
}

// Returns the library's US English text for id, with trailing line ends removed so that tests
// compare the bare words. A failed lookup gives an empty string.
std::wstring message(DWORD id) {
  wchar_t* text = nullptr;
  // With the allocate flag the function stores a buffer pointer through its text argument, hence
  // the cast of &text. Ignoring inserts leaves sequences such as %1 in place, so no arguments are
  // needed.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 library(), id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                 reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring result(text ? text : L"", n);
  // The buffer came from the system and must be released with LocalFree, after result has copied
  // it. A null pointer is accepted.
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
  // These three helpers turn a task, opcode or level number into a message id, so a wrong mapping
  // fails here as well as a wrong text.
  EXPECT_EQ(message(Events::taskMessage(68)), L"DocWin");
  EXPECT_EQ(message(Events::opcodeMessage(55)), L"WindowActivate");
  EXPECT_EQ(message(Events::levelMessage(19)), L"diagnostic");
}

}  // namespace

// Named semaphores and message queues, between this process and child processes.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include "ipc_helpers.h"
#include "pal/ipc.h"
#include "threading/ipc_security.h"

namespace {

namespace IPC = Tessmark::Meridox::PAL::IPC;
namespace bip = boost::interprocess;
using ipctest::child;
using ipctest::fileExists;
using ipctest::objectFolder;
using ipctest::uniqueName;

TEST(Semaphore, CountsPostsFromAnotherProcess) {
  const std::string name = uniqueName("sem");
  EXPECT_FALSE(IPC::Semaphore::exist(name));
  {
    IPC::Semaphore semaphore(IPC::Owner, name);
    EXPECT_TRUE(IPC::Semaphore::exist(name));
    EXPECT_FALSE(semaphore.wait()) << "a new semaphore counts 0";
    ASSERT_EQ(child("post " + name + " 2"), 0u);
    EXPECT_TRUE(semaphore.wait());
    EXPECT_TRUE(semaphore.wait());
    EXPECT_FALSE(semaphore.wait());
    semaphore.post();
    EXPECT_TRUE(semaphore.wait());
  }
  EXPECT_FALSE(IPC::Semaphore::exist(name)) << "the owner removes it";
}

TEST(Semaphore, ConcurrentPostsAndWaitsLoseNothing) {
  const std::string name = uniqueName("sem");
  IPC::Semaphore semaphore(IPC::Owner, name);
  IPC::Semaphore second(IPC::NonOwner, name);  // a second mapping of the same count
  constexpr int kThreads = 4, kPosts = 5000;
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) (t % 2 ? second : semaphore).post();
    });
    threads.emplace_back([&, t] {
      while (taken < kThreads * kPosts)
        if ((t % 2 ? semaphore : second).wait()) ++taken;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(taken, kThreads * kPosts);
  EXPECT_FALSE(semaphore.wait()) << "nothing taken twice, nothing left over";
}

// Processes of the product built at other times share the objects: the layout is fixed.
TEST(Semaphore, SegmentLayoutIsTwelveBytesWithTheCountAtOffset8) {
  const std::string name = uniqueName("sem");
  IPC::Semaphore semaphore(IPC::Owner, name);
  for (int i = 0; i < 3; ++i) semaphore.post();
  bip::shared_memory_object object(bip::open_only, name.c_str(), bip::read_only);
  bip::offset_t size = 0;
  ASSERT_TRUE(object.get_size(size));
  EXPECT_EQ(size, 12);
  bip::mapped_region region(object, bip::read_only);
  const auto* words = static_cast<const std::uint32_t*>(region.get_address());
  EXPECT_EQ(words[0], 2u) << "Boost's word: initialised";
  EXPECT_EQ(words[2], 3u);
}

TEST(Semaphore, OnlyOwnersAndDestroyRemoveTheObject) {
  const std::string name = uniqueName("sem");
  IPC::Semaphore owner(IPC::Owner, name);
  { IPC::Semaphore user(IPC::NonOwner, name); user.post(); }
  EXPECT_TRUE(IPC::Semaphore::exist(name));
  EXPECT_TRUE(owner.wait()) << "the user's post reached the shared count";
  owner.destroy();
  EXPECT_FALSE(IPC::Semaphore::exist(name));
  // The wrapper keeps its mapping.
  owner.post();
  EXPECT_TRUE(owner.wait());
}

TEST(Semaphore, NamesThatWouldLeaveTheFolderAreRefused) {
  // A file beside the objects' folder that a name with "..\" would reach (the folder is made
  // with the first object).
  IPC::Semaphore anchor(IPC::Owner, uniqueName("anchor"));
  const std::string folder = objectFolder();
  const std::string victim = "mxpal-victim-" + std::to_string(GetCurrentProcessId());
  const std::string victimPath = folder + "\\..\\" + victim;
  HANDLE file = CreateFileA(victimPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << victimPath;
  CloseHandle(file);
  const std::string escape = "mxpal-escape-" + std::to_string(GetCurrentProcessId());
  for (const std::string& name : {"..\\" + victim, "../" + victim, "..\\" + escape,
                                  std::string("a:b"), std::string("."), std::string(".."),
                                  std::string(), std::string("a\\b")}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IPC::Semaphore::exist(name));
    {
      IPC::Semaphore semaphore(IPC::Owner, name);
      semaphore.post();
      EXPECT_FALSE(semaphore.wait());
      semaphore.destroy();
      IPC::MessageQueue queue(IPC::Owner, name);
      EXPECT_FALSE(queue.send("x"));
      EXPECT_EQ(queue.read(), "");
      queue.destroy();
    }
    EXPECT_TRUE(fileExists(victimPath));
    EXPECT_FALSE(fileExists(folder + "\\..\\" + escape));
  }
  DeleteFileA(victimPath.c_str());
}

// A creator that died part-way: the file of the object it was making, sized and with Boost's
// initialisation word at offset 0 as it left them (no word when the file is shorter than 4).
void plantHalfMade(const std::string& name, bip::offset_t size, std::uint32_t word) {
  bip::shared_memory_object object(bip::create_only, name.c_str(), bip::read_write);
  if (size == 0) return;
  object.truncate(size);
  if (size < 4) return;
  bip::mapped_region region(object, bip::read_write);
  *static_cast<std::uint32_t*>(region.get_address()) = word;
}

TEST(IpcHalfMade, AnOpenerRemovesAHalfMadeObjectAndMakesItAfresh) {
  const struct {
    const char* left;
    bip::offset_t size;
    std::uint32_t word;
  } cases[] = {
      {"created, never sized", 0, 0},
      {"the creator's failure marker", 1, 0},
      {"sized, never initialised", 12, 0},
      {"still initialising", 12, 1},
      {"marked corrupted", 12, 3},
  };
  for (const auto& half : cases) {
    SCOPED_TRACE(half.left);
    const std::string name = uniqueName("sem");
    plantHalfMade(name, half.size, half.word);
    testing::internal::CaptureStdout();
    {
      IPC::Semaphore semaphore(IPC::NonOwner, name);
      semaphore.post();
      EXPECT_TRUE(semaphore.wait()) << "the object was not made afresh";
      EXPECT_FALSE(semaphore.wait()) << "the new count starts at 0";
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(IPC::Semaphore::exist(name)) << "a non-owner leaves the new object";
    // The new object is whole: later openers share it.
    IPC::Semaphore again(IPC::Owner, name);
    again.post();
    EXPECT_TRUE(IPC::Semaphore(IPC::NonOwner, name).wait());
  }
  // The queue's segment carries the same initialisation word.
  const std::string mq = uniqueName("mq");
  plantHalfMade(mq, 4096, 1);
  IPC::MessageQueue queue(IPC::Owner, mq);
  EXPECT_TRUE(queue.send("after the dead creator"));
  EXPECT_EQ(queue.read(), "after the dead creator");
}

TEST(MessageQueue, MessagesTravelBothWays) {
  const std::string name = uniqueName("mq");
  IPC::MessageQueue queue(IPC::Owner, name);
  ASSERT_EQ(child("send " + name + " one two"), 0u);
  EXPECT_EQ(queue.read(), "one");
  EXPECT_EQ(queue.read(), "two");
  EXPECT_EQ(queue.read(), "") << "an empty queue times out";

  ASSERT_TRUE(queue.send("to the child"));
  std::string output;
  ASSERT_EQ(child("read " + name, &output), 0u);
  EXPECT_NE(output.find("read=to the child"), std::string::npos) << output;
}

TEST(MessageQueue, LimitsOfCountSizeAndText) {
  const std::string name = uniqueName("mq");
  IPC::MessageQueue queue(IPC::Owner, name);
  WIN32_FILE_ATTRIBUTE_DATA file{};
  ASSERT_TRUE(GetFileAttributesExA((objectFolder() + "\\" + name).c_str(), GetFileExInfoStandard, &file));
  // The queue's own segment (50 messages of 262144 bytes and its header) after Boost's
  // initialisation word.
  EXPECT_EQ(file.nFileSizeLow, 13108496u + 8);
  bip::message_queue independent(bip::open_only, name.c_str());
  EXPECT_EQ(independent.get_max_msg(), 50u);
  EXPECT_EQ(independent.get_max_msg_size(), 262144u);
  const std::string largest(IPC::MessageQueue::kMaxMessageSize, 'x');
  EXPECT_FALSE(queue.send(largest + "y")) << "one byte too long";
  EXPECT_TRUE(queue.send(largest));
  EXPECT_EQ(queue.read(), largest);

  EXPECT_TRUE(queue.send(std::string("ab\0cd", 5)));
  EXPECT_EQ(queue.read(), "ab");
  EXPECT_TRUE(queue.send(""));
  EXPECT_EQ(queue.read(), "");

  for (size_t i = 0; i < IPC::MessageQueue::kMaxMessages; ++i)
    ASSERT_TRUE(queue.send(std::to_string(i))) << i;
  EXPECT_FALSE(queue.send("51st")) << "a full queue refuses at once";
  EXPECT_EQ(queue.read(), "0");
  EXPECT_TRUE(queue.send("51st"));
}

TEST(MessageQueue, TheOwnerRemovesItsQueueAUserDoesNot) {
  const std::string name = uniqueName("mq");
  ASSERT_EQ(child("own-queue " + name), 0u);
  EXPECT_THROW(bip::message_queue(bip::open_only, name.c_str()), bip::interprocess_exception)
      << "the owner's exit removed the queue with its message";

  IPC::MessageQueue owner(IPC::Owner, name);
  ASSERT_EQ(child("send " + name + " kept"), 0u);
  EXPECT_EQ(owner.read(), "kept");
  owner.destroy();
  EXPECT_THROW(bip::message_queue(bip::open_only, name.c_str()), bip::interprocess_exception);
}

// The account behind the process token, as a SID.
std::string sidText(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "";
  std::string result = text;
  LocalFree(text);
  return result;
}

std::string currentUser() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  char buffer[256];
  DWORD size = sizeof buffer;
  GetTokenInformation(token, TokenUser, buffer, size, &size);
  CloseHandle(token);
  return sidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

// The allowed accounts of a DACL, with their access masks.
std::vector<std::pair<std::string, DWORD>> allowed(PACL dacl) {
  std::vector<std::pair<std::string, DWORD>> accounts;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    EXPECT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
    auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    accounts.push_back({sidText(&allow->SidStart), allow->Mask});
  }
  return accounts;
}

TEST(IpcSecurity, OnlyTheUserAndTheSystemAccountGetAccess) {
  SECURITY_ATTRIBUTES* security = IPC::Detail::objectSecurity();
  ASSERT_NE(security, nullptr);
  EXPECT_FALSE(security->bInheritHandle);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(security->lpSecurityDescriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr) << "a null DACL would let everyone in";
  const auto accounts = allowed(dacl);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].first, "S-1-5-18");
  EXPECT_EQ(accounts[1].first, currentUser());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(security->lpSecurityDescriptor, &control, &revision);
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the folder";
}

TEST(IpcSecurity, ObjectsAreMadeWithThoseRights) {
  const std::string name = uniqueName("sem");
  IPC::Semaphore semaphore(IPC::Owner, name);
  ASSERT_TRUE(IPC::Semaphore::exist(name));
  const std::string path = objectFolder() + "\\" + name;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  const auto accounts = allowed(dacl);
  EXPECT_FALSE(accounts.empty());
  for (const auto& [account, mask] : accounts) {
    EXPECT_TRUE(account == "S-1-5-18" || account == currentUser()) << account;
    EXPECT_NE(account, "S-1-1-0") << "everyone";
  }
  LocalFree(descriptor);
}

}  // namespace

// Which existing objects are used: the owner of an existing object's file, judged through a
// replaceable owner read (Wine runs every process as one account, so a file of another owner
// cannot be made there). The objects' code is compiled into this program so that the read can
// be replaced; the child process uses the library itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ipc_helpers.h"
#include "pal/ipc.h"
#include "threading/ipc_security.h"

namespace {

namespace IPC = Tessmark::Meridox::PAL::IPC;
using IPC::Detail::isTrustedOwner;
using IPC::Detail::OwnerCalls;
using ipctest::child;
using ipctest::fileExists;
using ipctest::objectFolder;
using ipctest::uniqueName;

std::wstring sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return L"";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

// Replaces the owner read for the life of the object.
class UseOwnerRead {
public:
  explicit UseOwnerRead(decltype(OwnerCalls::getSecurityInfo) read) : saved_(IPC::Detail::ownerCalls()) {
    IPC::Detail::ownerCalls().getSecurityInfo = read;
  }
  ~UseOwnerRead() { IPC::Detail::ownerCalls() = saved_; }

private:
  OwnerCalls saved_;
};

// What each owner read found: the real owner, and the errors of trying to move the file being
// checked aside and to delete it (Boost opens the object by name afterwards, so that nothing
// may be put in its place meanwhile).
struct Check {
  std::wstring owner;
  DWORD moveError, deleteError;
};
std::vector<Check> gChecks;

DWORD lastErrorOf(BOOL succeeded) { return succeeded ? ERROR_SUCCESS : GetLastError(); }

DWORD WINAPI checkingRead(HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner,
                          PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  wchar_t path[1024];
  const DWORD length = GetFinalPathNameByHandleW(file, path, 1024, 0);
  const std::wstring checked(path, length < 1024 ? length : 0), aside = checked + L"-aside";
  Check check{L"", lastErrorOf(MoveFileExW(checked.c_str(), aside.c_str(), 0)), 0};
  if (check.moveError == ERROR_SUCCESS) MoveFileExW(aside.c_str(), checked.c_str(), 0);
  check.deleteError = lastErrorOf(DeleteFileW(checked.c_str()));
  const DWORD result = GetSecurityInfo(file, type, what, owner, group, dacl, sacl, descriptor);
  check.owner = result == ERROR_SUCCESS && owner ? sidText(*owner) : L"(failed)";
  gChecks.push_back(check);
  return result;
}

// What the replaced read reports: a descriptor made from gFakeSddl, or gFakeError.
const wchar_t* gFakeSddl = L"";
DWORD gFakeError = ERROR_SUCCESS;

DWORD WINAPI fakeRead(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner, PSID* group, PACL* dacl,
                      PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  for (PACL* acl : {dacl, sacl})
    if (acl) *acl = nullptr;
  if (group) *group = nullptr;
  if (owner) *owner = nullptr;
  *descriptor = nullptr;
  if (gFakeError != ERROR_SUCCESS) return gFakeError;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(gFakeSddl, SDDL_REVISION_1, descriptor, nullptr))
    return GetLastError();
  BOOL defaulted = FALSE;
  if (owner) GetSecurityDescriptorOwner(*descriptor, owner, &defaulted);
  return ERROR_SUCCESS;
}

TEST(IpcOwner, OnlyTheUserTheSystemAndTheAdministratorsAreTrusted) {
  const std::wstring user = L"S-1-5-21-1111-2222-3333-1001";
  const struct {
    const wchar_t* owner;
    bool trusted;
  } cases[] = {
      {L"S-1-5-21-1111-2222-3333-1001", true},   // the user
      {L"S-1-5-18", true},                       // the system account
      {L"S-1-5-32-544", true},                   // Administrators
      {L"S-1-5-21-1111-2222-3333-1002", false},  // another user of the machine
      {L"S-1-5-21-4444-2222-3333-1001", false},  // the same number in another domain
      {L"S-1-5-21-1111-2222-3333-100", false},   // a prefix of the user
      {L"S-1-5-21-1111-2222-3333-10011", false},
      {L"S-1-1-0", false},       // Everyone
      {L"S-1-5-32-545", false},  // Users
      {L"S-1-5-11", false},      // Authenticated Users
      {L"S-1-5-19", false},      // Local Service
      {L"", false},              // no owner, or one that could not be read
  };
  for (const auto& c : cases) EXPECT_EQ(isTrustedOwner(c.owner, user), c.trusted) << c.owner;
  EXPECT_FALSE(isTrustedOwner(L"", L"")) << "an unknown user trusts no unknown owner";
}

TEST(IpcOwner, OpenersHoldAndCheckTheRealOwnerOfThisUsersObjectsAndShareThem) {
  const std::string sem = uniqueName("sem"), mq = uniqueName("mq");
  IPC::Semaphore semaphore(IPC::Owner, sem);
  IPC::MessageQueue queue(IPC::Owner, mq);
  {
    UseOwnerRead checking(&checkingRead);
    gChecks.clear();
    IPC::Semaphore second(IPC::NonOwner, sem);
    second.post();
    IPC::MessageQueue secondQueue(IPC::NonOwner, mq);
    EXPECT_TRUE(secondQueue.send("from the second"));
    ASSERT_EQ(gChecks.size(), 2u) << "each opener read the owner of the existing object";
    for (const Check& check : gChecks) {
      // Under Wine the owner is the process's user (S-1-5-21-0-0-0-1000); on Windows it is the
      // user or, for an elevated administrator, the Administrators group.
      EXPECT_TRUE(isTrustedOwner(check.owner, IPC::Detail::currentUserSid())) << check.owner;
      EXPECT_EQ(check.moveError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      EXPECT_EQ(check.deleteError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
  }
  EXPECT_TRUE(semaphore.wait());
  EXPECT_FALSE(semaphore.wait());
  EXPECT_EQ(queue.read(), "from the second");
  // The library in another process makes the same check with the real read.
  ASSERT_EQ(child("post " + sem + " 1"), 0u);
  EXPECT_TRUE(semaphore.wait());
  ASSERT_EQ(child("send " + mq + " child"), 0u);
  EXPECT_EQ(queue.read(), "child");
}

TEST(IpcOwner, AnObjectOfAnotherOwnerIsNeitherUsedNorRemoved) {
  const struct {
    const wchar_t* sddl;
    DWORD error;
  } owners[] = {
      {L"O:S-1-5-21-1111-2222-3333-1002", ERROR_SUCCESS},  // another user
      {L"O:WD", ERROR_SUCCESS},                            // Everyone
      {L"D:(A;;GA;;;WD)", ERROR_SUCCESS},                  // no owner
      {L"", ERROR_ACCESS_DENIED},                          // the owner cannot be read
  };
  for (const auto& foreign : owners) {
    SCOPED_TRACE(foreign.sddl);
    const std::string sem = uniqueName("sem"), mq = uniqueName("mq");
    IPC::Semaphore semaphore(IPC::Owner, sem);
    IPC::MessageQueue queue(IPC::Owner, mq);
    gFakeSddl = foreign.sddl;
    gFakeError = foreign.error;
    bool counted = true, queued = true;
    std::string readBack = "?", reported;
    {
      UseOwnerRead fake(&fakeRead);
      testing::internal::CaptureStdout();
      {
        // Owners: their wrappers would remove an object they had opened.
        IPC::Semaphore refused(IPC::Owner, sem);
        IPC::MessageQueue refusedQueue(IPC::Owner, mq);
        refused.post();
        semaphore.post();
        counted = refused.wait();
        queued = refusedQueue.send("to the existing queue");
        queue.send("kept");
        readBack = refusedQueue.read();
      }
      reported = testing::internal::GetCapturedStdout();
    }
    EXPECT_FALSE(counted) << "not the existing count";
    EXPECT_FALSE(queued);
    EXPECT_EQ(readBack, "");
    const std::string refusal = "IPC object not made: the existing object has an untrusted owner\n";
    EXPECT_EQ(reported, refusal + refusal);
    EXPECT_TRUE(IPC::Semaphore::exist(sem));
    EXPECT_TRUE(fileExists(objectFolder() + "\\" + mq));
    EXPECT_TRUE(semaphore.wait());
    EXPECT_FALSE(semaphore.wait()) << "only the creator's own post counted";
    EXPECT_EQ(queue.read(), "kept");
    EXPECT_EQ(queue.read(), "");
  }
}

// A second name for an object's file is a hard link, which another account may have made to a
// file it does not own: the object behind it is not used, whoever owns the file.
TEST(IpcOwner, AFileWithOtherNamesIsNotUsed) {
  const std::string sem = uniqueName("sem"), mq = uniqueName("mq");
  IPC::Semaphore semaphore(IPC::Owner, sem);
  IPC::MessageQueue queue(IPC::Owner, mq);
  const std::string folder = objectFolder() + "\\";
  const std::string semLink = sem + "-link", mqLink = mq + "-link";
  ASSERT_TRUE(CreateHardLinkA((folder + semLink).c_str(), (folder + sem).c_str(), nullptr)) << GetLastError();
  ASSERT_TRUE(CreateHardLinkA((folder + mqLink).c_str(), (folder + mq).c_str(), nullptr)) << GetLastError();
  bool counted = true, queued = true;
  std::string reported;
  testing::internal::CaptureStdout();
  {
    IPC::Semaphore linked(IPC::Owner, semLink);
    IPC::MessageQueue linkedQueue(IPC::Owner, mqLink);
    semaphore.post();
    counted = linked.wait();
    queued = linkedQueue.send("through the link");
  }
  reported = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(counted) << "the linked object's count was used";
  EXPECT_FALSE(queued);
  const std::string refusal = "IPC object not made: the existing object has other names\n";
  EXPECT_EQ(reported, refusal + refusal);
  // Nothing removed, and the objects themselves untouched.
  EXPECT_TRUE(fileExists(folder + semLink));
  EXPECT_TRUE(semaphore.wait());
  EXPECT_EQ(queue.read(), "");
  EXPECT_TRUE(DeleteFileA((folder + semLink).c_str()));
  EXPECT_TRUE(DeleteFileA((folder + mqLink).c_str()));
}

// A half-made object is removed only when its owner is trusted: another account's stays.
TEST(IpcOwner, AHalfMadeObjectOfAnotherOwnerIsLeft) {
  const IPC::Semaphore folderMaker(IPC::Owner, uniqueName("sem"));  // the objects' folder exists
  const std::string sem = uniqueName("sem"), path = objectFolder() + "\\" + sem;
  {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    const std::uint32_t words[3] = {1, 0, 0};  // still initialising
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, words, sizeof words, &written, nullptr));
    CloseHandle(file);
  }
  gFakeSddl = L"O:S-1-5-21-1111-2222-3333-1002";
  gFakeError = ERROR_SUCCESS;
  std::string reported;
  {
    UseOwnerRead fake(&fakeRead);
    testing::internal::CaptureStdout();
    IPC::Semaphore refused(IPC::Owner, sem);
    EXPECT_FALSE(refused.wait());
    reported = testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(reported, "IPC object not made: the existing object has an untrusted owner\n");
  EXPECT_TRUE(fileExists(path));
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

}  // namespace

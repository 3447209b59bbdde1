// The current resource handle connected to a host's own, and the application-state guard that
// switches it.
#include <windows.h>

#include <gtest/gtest.h>

#include "pal/resources.h"

namespace {

namespace PAL = Tessmark::Meridox::PAL;
using PAL::MxRxResourceInstanceImp;

// The host's own state, as a framework would keep it.
HINSTANCE hostHandle = nullptr;
HINSTANCE hostApplication = nullptr;
int hostSets = 0;
HINSTANCE hostGet() { return hostHandle; }
void hostSet(HINSTANCE module) {
  ++hostSets;
  hostHandle = module;
}
HINSTANCE hostApp() { return hostApplication; }

HINSTANCE moduleOf(const wchar_t* name) { return GetModuleHandleW(name); }

TEST(ResourceHandle, HostHandleIsUsedAndSwitchedByTheGuard) {
  const HINSTANCE executable = moduleOf(nullptr), kernel = moduleOf(L"kernel32.dll"), library = moduleOf(L"MxPal.dll"),
                  ntdll = moduleOf(L"ntdll.dll");
  ASSERT_TRUE(executable && kernel && library && ntdll);
  // The library's own cell first: the host's state is not touched.
  EXPECT_EQ(MxRxResourceInstanceImp::globalResource().handle(), executable);
  hostHandle = kernel;
  {
    const PAL::ManageMFCAppState guard;
    EXPECT_EQ(MxRxResourceInstanceImp::globalResource().handle(), executable);
  }
  EXPECT_EQ(hostSets, 0);

  const PAL::ResourceHandleHooks hooks{hostGet, hostSet, hostApp};
  ASSERT_TRUE(PAL::setResourceHandleHooks(&hooks));
  EXPECT_EQ(MxRxResourceInstanceImp::globalResource().handle(), kernel);
  const MxRxResourceInstanceImp instance(static_cast<void*>(library));
  EXPECT_FALSE(instance.setAsGlobalResource());
  EXPECT_EQ(hostHandle, library);
  EXPECT_TRUE(instance.setAsGlobalResource());

  hostApplication = ntdll;
  {
    const PAL::ManageMFCAppState guard;
    EXPECT_EQ(hostHandle, ntdll);
    EXPECT_EQ(MxRxResourceInstanceImp::globalResource().handle(), ntdll);
    {
      const PAL::ManageMFCAppState nested;
      EXPECT_EQ(hostHandle, ntdll);
      EXPECT_FALSE(MxRxResourceInstanceImp(static_cast<void*>(kernel)).setAsGlobalResource());
      EXPECT_EQ(hostHandle, kernel);
    }
    EXPECT_EQ(hostHandle, ntdll);
  }
  EXPECT_EQ(hostHandle, library) << "the guard restores the handle current before it";

  // Without an application getter the main executable's module is the application's handle.
  const PAL::ResourceHandleHooks plain{hostGet, hostSet, nullptr};
  ASSERT_TRUE(PAL::setResourceHandleHooks(&plain));
  {
    const PAL::ManageMFCAppState guard;
    EXPECT_EQ(hostHandle, executable);
  }
  EXPECT_EQ(hostHandle, library);

  // Incomplete hooks are refused and leave the installed ones; null goes back to the own cell.
  const PAL::ResourceHandleHooks incomplete{hostGet, nullptr, nullptr};
  EXPECT_FALSE(PAL::setResourceHandleHooks(&incomplete));
  EXPECT_EQ(MxRxResourceInstanceImp::globalResource().handle(), library);
  ASSERT_TRUE(PAL::setResourceHandleHooks(nullptr));
  const int sets = hostSets;
  EXPECT_EQ(MxRxResourceInstanceImp::globalResource().handle(), executable);
  EXPECT_FALSE(MxRxResourceInstanceImp(static_cast<void*>(ntdll)).setAsGlobalResource());
  EXPECT_EQ(MxRxResourceInstanceImp::globalResource().handle(), ntdll);
  EXPECT_EQ(hostSets, sets);
  EXPECT_EQ(hostHandle, library);
}

}  // namespace

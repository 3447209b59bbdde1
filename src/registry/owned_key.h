// How the library holds the keys it opens: in the one key owner, MxRegistryAccess, filled by
// whichever open call the caller needs.
#pragma once

#include "pal/registry.h"

namespace Tessmark::Meridox::PAL::Registry {

class OwnedKey : public MxRegistryAccess {
public:
  OwnedKey() = default;
  // direct: the key comes from a ...DirectReg open on the operating system's registry, and is
  // closed there whatever back-end is current when it closes.
  explicit OwnedKey(bool direct) noexcept : m_direct(direct) {}
  ~OwnedKey() override { OwnedKey::Close(); }
  OwnedKey(OwnedKey&&) noexcept = default;
  OwnedKey& operator=(OwnedKey&&) noexcept = default;

  long Close() override {
    if (m_key) {
      mxRegCloseKeyDirectReg(m_key, m_direct);
      m_key = nullptr;
    }
    return ERROR_SUCCESS;
  }
  // Closes the key held, if any, and gives the place an open call writes the new key to, so
  // that the key is owned from the moment it exists.
  HKEY* receive() noexcept {
    Close();
    return &m_key;
  }
  // The open call's status; after a failure nothing is owned, whatever the call wrote.
  LSTATUS opened(LSTATUS status) noexcept {
    if (status != ERROR_SUCCESS) m_key = nullptr;
    return status;
  }
  HKEY get() const noexcept { return m_key; }

private:
  bool m_direct = false;
};

}  // namespace Tessmark::Meridox::PAL::Registry

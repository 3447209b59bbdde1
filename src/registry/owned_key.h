// How the library holds the keys it opens: in the one key owner, MxRegistryAccess, filled by
// whichever open call the caller needs.
#pragma once

#include "pal/registry.h"

namespace Tessmark::Meridox::PAL::Registry {

class OwnedKey : public MxRegistryAccess {
public:
  OwnedKey() = default;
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
};

}  // namespace Tessmark::Meridox::PAL::Registry

// The kit's recording plug-in loader host, with a host identity longer than the 20 characters
// the loader copies into its messages.
#pragma once

#include "pal/testing.h"

namespace mxpal::test {

struct RecordingHost : Tessmark::Meridox::PAL::Testing::RecordingLoaderHost {
  RecordingHost() { identity = L"TestHostIdentity-0123456789"; }
};

}  // namespace mxpal::test

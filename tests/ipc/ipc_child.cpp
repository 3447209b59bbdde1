// The other process of the IPC tests: "post NAME N", "send NAME TEXT...", "read NAME",
// "own-queue NAME" (creates the queue as its owner, queues one message and exits).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pal/ipc.h"

namespace IPC = Tessmark::Meridox::PAL::IPC;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1], name = argv[2];
  if (mode == "post" && argc > 3) {
    IPC::Semaphore semaphore(IPC::NonOwner, name);
    for (int i = std::atoi(argv[3]); i > 0; --i) semaphore.post();
    return 0;
  }
  if (mode == "send") {
    IPC::MessageQueue queue(IPC::NonOwner, name);
    for (int i = 3; i < argc; ++i)
      if (!queue.send(argv[i])) return 3;
    return 0;
  }
  if (mode == "read") {
    IPC::MessageQueue queue(IPC::NonOwner, name);
    std::printf("read=%s\n", queue.read().c_str());
    return 0;
  }
  if (mode == "own-queue") {
    IPC::MessageQueue queue(IPC::Owner, name);
    return queue.send("hello") ? 0 : 3;
  }
  return 2;
}

/// \file
/// Named inter-process objects for cooperating processes of the product: a counting semaphore
/// and a bounded queue of text messages. Both open the named object when it exists and create
/// it otherwise; nothing here throws or blocks for long (a message read waits at most 100 ms).
///
/// Names are narrow text and must not be empty, "." or "..", nor hold '\', '/' or ':'; an
/// object given such a name is never made and reports failure. The objects can be opened by
/// the current user's processes (and the system account's) only. An existing object is used
/// only when its owner is the current user, the system account or the Administrators group
/// (another account could have made the name first), and its file has no other name (a hard
/// link); otherwise the wrapper reports failure.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "pal/export.h"

namespace Tessmark::Meridox::PAL::IPC {

/// NonOwner (1) marks a user that leaves the named object in place when its wrapper goes; every
/// other value marks the owner, whose wrapper removes the object from the system.
enum CreateFlags : int { Owner = 0, NonOwner = 1 };

/// A named count in shared memory. Creation failures are reported on standard output; the
/// object then answers false and does nothing.
class MXPAL_API Semaphore {
public:
  Semaphore(CreateFlags flags, const std::string& name);
  /// An owner that made or opened the object removes it.
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  /// Takes one from the count when it is above 0 (true); never waits.
  bool wait();
  /// Adds one to the count.
  void post();
  /// Whether a semaphore of that name exists (also when it exists but cannot be opened).
  static bool exist(const std::string& name);
  /// Removes the named object now; this wrapper keeps its mapping.
  void destroy();

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

/// A named queue of at most 50 messages of at most 262144 bytes each.
class MXPAL_API MessageQueue {
public:
  static constexpr std::size_t kMaxMessages = 50;
  static constexpr std::size_t kMaxMessageSize = 0x40000;

  MessageQueue(CreateFlags flags, const std::string& name);
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  /// Queues message with priority 0; false when the queue is full, the message is longer than
  /// kMaxMessageSize, or the queue could not be made.
  bool send(const std::string& message);
  /// The oldest message, waiting at most 100 ms; empty on time-out or failure. Messages are
  /// text: what follows an embedded zero byte is not returned.
  std::string read();
  /// Removes the named queue now.
  void destroy();

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace Tessmark::Meridox::PAL::IPC

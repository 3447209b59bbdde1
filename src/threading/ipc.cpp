// The named semaphore and message queue over Boost.Interprocess.
//
// An opener waits for the creator to finish initialising the object; a creator that died half
// way would otherwise make it wait for minutes. Must come before any Boost.Interprocess header.
#define BOOST_INTERPROCESS_MANAGED_OPEN_OR_CREATE_INITIALIZE_TIMEOUT_SEC 2u

#include "pal/ipc.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/detail/managed_open_or_create_impl.hpp>
#include <boost/interprocess/detail/shared_dir_helpers.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include "threading/ipc_security.h"

namespace Tessmark::Meridox::PAL::IPC {
namespace {

namespace bip = boost::interprocess;

// Boost's initialisation word at offset 0, the count at offset 8.
using Segment = bip::ipcdetail::managed_open_or_create_impl<bip::shared_memory_object, 8, true, false>;
constexpr std::size_t kSegmentSize = 12;
constexpr ULONGLONG kInitializeTimeoutMs = BOOST_INTERPROCESS_MANAGED_OPEN_OR_CREATE_INITIALIZE_TIMEOUT_SEC * 1000ull;

struct InitialiseCount {
  std::size_t get_min_size() const { return sizeof(std::uint32_t); }
  void operator()(void* address, std::size_t, bool created) const {
    if (created) std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(address)).store(0);
  }
};

void report(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class Refused : public std::exception {
public:
  explicit Refused(const char* text) : text_(text) {}
  const char* what() const noexcept override { return text_; }

private:
  const char* text_;
};

bip::permissions accessRights() {
  SECURITY_ATTRIBUTES* security = Detail::objectSecurity();
  if (!security) throw Refused("IPC object not made: its access rights could not be built");
  return bip::permissions(security);
}

// A creator that fails after making the object leaves Boost's one-byte marker of a failed
// creation; only then is the object ours to remove. An opener's failure never removes it.
void removeFailedCreation(const std::string& name) {
  try {
    bool failed = false;
    {
      bip::shared_memory_object object(bip::open_only, name.c_str(), bip::read_only);
      bip::offset_t size = 0;
      failed = object.get_size(size) && size == 1;
    }
    if (failed) bip::shared_memory_object::remove(name.c_str());
  } catch (const std::exception&) {
  }
}

// The file of the named object, spelt as Boost spells it when it opens the object.
std::string objectPath(const std::string& name) {
  std::string path;
  bip::ipcdetail::get_shared_dir(path);
  path += bip::ipcdetail::shared_dir_constants<char>::dir_separator();
  return path + name;
}

// Creates the object when it does not exist, else opens it if its owner is trusted; the opener
// retries while an owner removes the object between the two steps.
template <class Object, class Create, class Open>
std::unique_ptr<Object> openOrCreate(const std::string& name, Create create, Open open) {
  if (!Detail::isValidObjectName(name)) throw Refused("IPC object not made: invalid name");
  for (int attempt = 0; attempt < 20; ++attempt) {
    try {
      return create();
    } catch (const bip::interprocess_exception& e) {
      if (e.get_error_code() != bip::already_exists_error) {
        removeFailedCreation(name);
        throw;
      }
    }
    // Held until Boost has opened the name, so that the file judged is the file opened.
    const std::string path = objectPath(name);
    Detail::ExistingObjectFile existing(path);
    using State = Detail::ExistingObjectFile::State;
    if (existing.state() == State::Missing) continue;
    if (existing.state() == State::Busy) {
      Sleep(1);
      continue;
    }
    if (existing.state() == State::Unreadable)
      throw Refused("IPC object not made: the existing object could not be checked");
    if (existing.state() == State::Untrusted)
      throw Refused("IPC object not made: the existing object has an untrusted owner");
    if (existing.state() == State::Linked)
      throw Refused("IPC object not made: the existing object has other names");
    std::unique_ptr<Object> object;
    const ULONGLONG started = GetTickCount64();
    try {
      object = open();
    } catch (const bip::interprocess_exception& e) {
      if (e.get_error_code() == bip::not_found_error) continue;
      if (e.get_error_code() != bip::corrupted_error || !existing.isHalfMade()) throw;
      // A creator that died part-way leaves an object nobody can open until it is removed.
      // Judged again once a live creator would have finished, then made afresh.
      const ULONGLONG waited = GetTickCount64() - started;
      if (waited < kInitializeTimeoutMs) Sleep(static_cast<DWORD>(kInitializeTimeoutMs - waited));
      if (!existing.removeHalfMade(path)) throw;
      continue;
    }
    if (!existing.stillNamedBy(path))
      throw Refused("IPC object not made: the existing object changed while it was opened");
    return object;
  }
  throw bip::interprocess_exception(bip::error_info(bip::corrupted_error));
}

}  // namespace

// ---- Semaphore ----

struct Semaphore::Impl {
  std::unique_ptr<Segment> segment;  // null when creation failed
  std::string name;
  CreateFlags flags;

  std::atomic_ref<std::uint32_t> count() {
    return std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(segment->get_user_address()));
  }
};

Semaphore::Semaphore(CreateFlags flags, const std::string& name)
    : m_impl(std::make_unique<Impl>(Impl{nullptr, name, flags})) {
  try {
    const bip::permissions rights = accessRights();
    m_impl->segment = openOrCreate<Segment>(
        name,
        [&] {
          return std::make_unique<Segment>(bip::create_only, name.c_str(), kSegmentSize,
                                           bip::read_write, nullptr, InitialiseCount(), rights);
        },
        [&] {
          return std::make_unique<Segment>(bip::open_only, name.c_str(), bip::read_write, nullptr,
                                           InitialiseCount());
        });
  } catch (const std::exception& e) {
    report(e.what());
  }
}

Semaphore::~Semaphore() {
  if (!m_impl->segment) return;
  m_impl->segment.reset();
  if (m_impl->flags != NonOwner) bip::shared_memory_object::remove(m_impl->name.c_str());
}

bool Semaphore::wait() {
  if (!m_impl->segment) return false;
  auto count = m_impl->count();
  std::uint32_t value = count.load();
  while (value > 0)
    if (count.compare_exchange_weak(value, value - 1)) return true;
  return false;
}

void Semaphore::post() {
  if (m_impl->segment) m_impl->count().fetch_add(1);
}

bool Semaphore::exist(const std::string& name) {
  if (!Detail::isValidObjectName(name)) return false;
  try {
    bip::shared_memory_object object(bip::open_only, name.c_str(), bip::read_only);
    return true;
  } catch (const bip::interprocess_exception& e) {
    return e.get_error_code() != bip::not_found_error;
  }
}

void Semaphore::destroy() {
  if (Detail::isValidObjectName(m_impl->name))
    bip::shared_memory_object::remove(m_impl->name.c_str());
}

// ---- MessageQueue ----

struct MessageQueue::Impl {
  std::unique_ptr<bip::message_queue> queue;  // null when creation failed
  std::string name;
  CreateFlags flags;
};

MessageQueue::MessageQueue(CreateFlags flags, const std::string& name)
    : m_impl(std::make_unique<Impl>(Impl{nullptr, name, flags})) {
  try {
    const bip::permissions rights = accessRights();
    m_impl->queue = openOrCreate<bip::message_queue>(
        name,
        [&] {
          return std::make_unique<bip::message_queue>(bip::create_only, name.c_str(), kMaxMessages,
                                                      kMaxMessageSize, rights);
        },
        [&] { return std::make_unique<bip::message_queue>(bip::open_only, name.c_str()); });
  } catch (const std::exception& e) {
    report(e.what());
  }
}

MessageQueue::~MessageQueue() {
  if (!m_impl->queue) return;
  m_impl->queue.reset();
  if (m_impl->flags != NonOwner) bip::message_queue::remove(m_impl->name.c_str());
}

bool MessageQueue::send(const std::string& message) {
  // A longer message would make the queue throw its size error.
  if (!m_impl->queue || message.size() > kMaxMessageSize) return false;
  try {
    return m_impl->queue->try_send(message.data(), message.size(), 0);
  } catch (const bip::interprocess_exception& e) {
    report(e.what());
    return false;
  }
}

std::string MessageQueue::read() {
  if (!m_impl->queue) return std::string();
  try {
    std::vector<char> buffer(kMaxMessageSize + 1, '\0');
    bip::message_queue::size_type received = 0;
    unsigned int priority = 0;
    const boost::posix_time::ptime until =
        boost::posix_time::microsec_clock::universal_time() + boost::posix_time::milliseconds(100);
    if (!m_impl->queue->timed_receive(buffer.data(), buffer.size(), received, priority, until))
      return std::string();
    const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(received, kMaxMessageSize));
    return std::string(buffer.begin(), std::find(buffer.begin(), end, '\0'));
  } catch (const bip::interprocess_exception& e) {
    report(e.what());
    return std::string();
  }
}

void MessageQueue::destroy() {
  if (Detail::isValidObjectName(m_impl->name)) bip::message_queue::remove(m_impl->name.c_str());
}

}  // namespace Tessmark::Meridox::PAL::IPC

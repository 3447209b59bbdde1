// IPC: eight peer processes share one semaphore and one message queue and send numbered
// messages; every so often one is killed (TerminateProcess) and started again. Checked: no
// message twice, out of order or corrupted; none lost except the one a killed peer was
// sending; the semaphore never gives more than was posted nor loses a completed post; the
// objects stay usable; every call returns within a bound; no object file is left at the end.
#include "soak.h"

#include <boost/interprocess/detail/shared_dir_helpers.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "pal/ipc.h"

namespace soak {
namespace {

namespace IPC = Tessmark::Meridox::PAL::IPC;

constexpr int kPeers = 8;
constexpr ULONGLONG kCallBoundMs = 2000;  // a call that takes longer counts as blocked

struct Slot {
  volatile LONG64 sendsStarted;  // sequence number of the send under way or last made
  volatile LONG64 sent;          // last sequence number whose send returned true
  volatile LONG64 postsStarted;
  volatile LONG64 posted;
  volatile LONG64 callStartedAt;  // tick of the call under way, 0 between calls
  volatile LONG64 longestCallMs;
};

struct Block {
  volatile LONG64 stop;
  Slot slots[kPeers];
};

std::string message(int peer, long long incarnation, long long sequence) {
  const std::size_t length = 1 + (sequence * 7919 + peer * 104729) % 3000;
  std::string text = std::to_string(peer) + ":" + std::to_string(incarnation) + ":" + std::to_string(sequence) + ":";
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + (sequence + peer + i) % 26);
  return text;
}

std::string objectFile(const std::string& name) {
  std::string path;
  boost::interprocess::ipcdetail::get_shared_dir(path);
  return path + "\\" + name;
}

template <class Call> auto timedCall(Slot& slot, Call call) {
  const ULONGLONG started = GetTickCount64();
  slot.callStartedAt = static_cast<LONG64>(started);
  auto result = call();
  const LONG64 took = static_cast<LONG64>(GetTickCount64() - started);
  slot.callStartedAt = 0;
  if (took > slot.longestCallMs) slot.longestCallMs = took;
  return result;
}

struct Incarnation {
  int peer;
  long long number;
  long long sentAtEnd = 0;      // the slot's figures when the process ended
  long long startedAtEnd = 0;
  long long postedAtEnd = 0;
  long long postsStartedAtEnd = 0;
  bool killed = false;
  long long delivered = 0;  // last sequence number read
};

}  // namespace

// ipc-peer <semaphore> <queue> <block> <peer> <incarnation>: sends until told to stop.
int ipcPeer(const std::vector<std::wstring>& arguments) {
  if (arguments.size() != 5) return 2;
  SharedBlock shared(arguments[2], sizeof(Block));
  if (!shared.good()) return 3;
  Block* block = shared.as<Block>();
  const int peer = _wtoi(arguments[3].c_str());
  const long long incarnation = _wtoi64(arguments[4].c_str());
  if (peer < 0 || peer >= kPeers) return 2;
  Slot& slot = block->slots[peer];
  IPC::Semaphore semaphore(IPC::NonOwner, narrow(arguments[0]));
  IPC::MessageQueue queue(IPC::NonOwner, narrow(arguments[1]));
  while (!block->stop) {
    const long long sequence = slot.sent + 1;
    slot.sendsStarted = sequence;
    const std::string text = message(peer, incarnation, sequence);
    if (timedCall(slot, [&] { return queue.send(text); })) {
      slot.sent = sequence;
      InterlockedIncrement64(&slot.postsStarted);
      timedCall(slot, [&] {
        semaphore.post();
        return 0;
      });
      InterlockedIncrement64(&slot.posted);
    } else {
      // Full. Half the peers try again at once, so that kills often land inside a call that
      // holds the queue's lock.
      Sleep(peer % 2 ? 0 : 1);
    }
  }
  return 0;
}

void ipcScenario(Run& run) {
  const std::string tag = std::to_string(GetCurrentProcessId());
  const std::string semaphoreName = "mxpal-soak-semaphore-" + tag, queueName = "mxpal-soak-queue-" + tag;
  const std::wstring blockName = L"ipc-" + widen(tag);
  SharedBlock shared(blockName, sizeof(Block));
  if (!run.check(shared.good(), 0, "shared counters could not be made")) return;
  Block* block = shared.as<Block>();
  auto random = generator(run.seed(), 0);
  std::uint64_t step = 0;

  std::vector<Incarnation> incarnations;
  HANDLE processes[kPeers] = {};
  std::size_t current[kPeers] = {};
  std::atomic<long long> taken{0};          // successful semaphore waits
  std::atomic<ULONGLONG> readStartedAt{0};  // the reader's call under way
  std::atomic<long long> longestRead{0};
  std::atomic<bool> stopReading{false};
  std::mutex lock;
  std::map<std::pair<int, long long>, std::size_t> byKey;  // (peer, incarnation) -> index
  std::uint64_t kills = 0, killsDuringSend = 0, lostWithKill = 0;

  {
    IPC::Semaphore semaphore(IPC::Owner, semaphoreName);
    IPC::MessageQueue queue(IPC::Owner, queueName);

    auto start = [&](int peer) {
      const long long number = static_cast<long long>(incarnations.size());
      Slot& slot = block->slots[peer];
      slot = Slot{};
      {
        std::lock_guard guard(lock);
        byKey[{peer, number}] = incarnations.size();
        incarnations.push_back({peer, number});
      }
      current[peer] = incarnations.size() - 1;
      processes[peer] = startChild(L"ipc-peer " + widen(semaphoreName) + L" " + widen(queueName) + L" " + blockName +
                                   L" " + std::to_wstring(peer) + L" " + std::to_wstring(number));
      run.check(processes[peer] != nullptr, step, "peer could not be started");
      ++run.processes;
    };
    auto record = [&](int peer, bool killed) {
      const Slot& slot = block->slots[peer];
      std::lock_guard guard(lock);
      Incarnation& i = incarnations[current[peer]];
      i.sentAtEnd = slot.sent;
      i.startedAtEnd = slot.sendsStarted;
      i.postedAtEnd = slot.posted;
      i.postsStartedAtEnd = slot.postsStarted;
      i.killed = killed;
    };
    for (int peer = 0; peer < kPeers; ++peer) start(peer);
    run.threads = 2;

    // The reader: every message checked as it comes, the semaphore taken as far as it gives.
    auto readOne = [&](std::uint64_t readStep) {
      readStartedAt = GetTickCount64();
      const std::string text = queue.read();
      const long long took = static_cast<long long>(GetTickCount64() - readStartedAt.load());
      readStartedAt = 0;
      if (took > longestRead) longestRead = took;
      run.check(static_cast<ULONGLONG>(took) < kCallBoundMs, readStep,
                "a read took " + std::to_string(took) + " ms");
      while (semaphore.wait()) {
        ++taken;
        ++run.operations;
      }
      if (text.empty()) return false;
      ++run.operations;
      int peer = -1;
      long long number = -1, sequence = -1;
      if (std::sscanf(text.c_str(), "%d:%lld:%lld:", &peer, &number, &sequence) != 3 || peer < 0 || peer >= kPeers) {
        run.violation(readStep, "a message that is not one of ours: " + text.substr(0, 40));
        return true;
      }
      std::lock_guard guard(lock);
      const auto found = byKey.find({peer, number});
      if (found == byKey.end() || text != message(peer, number, sequence)) {
        run.violation(readStep, "a corrupted message: " + text.substr(0, 40));
        return true;
      }
      Incarnation& i = incarnations[found->second];
      if (sequence <= i.delivered)
        run.violation(readStep, "message " + std::to_string(sequence) + " of peer " + std::to_string(peer) + "." +
                                    std::to_string(number) + " delivered again");
      else if (sequence != i.delivered + 1)
        run.violation(readStep, "messages " + std::to_string(i.delivered + 1) + " to " + std::to_string(sequence - 1) +
                                    " of peer " + std::to_string(peer) + "." + std::to_string(number) + " lost");
      i.delivered = std::max(i.delivered, sequence);
      return true;
    };
    std::thread reader([&] {
      for (std::uint64_t readStep = 0; !stopReading; ++readStep) readOne(readStep);
    });

    // The semaphore never gives more than was posted.
    auto postsStarted = [&] {
      long long total = 0;
      std::lock_guard guard(lock);
      for (const Incarnation& i : incarnations)
        total += (processes[i.peer] && current[i.peer] == static_cast<std::size_t>(&i - incarnations.data()))
                     ? block->slots[i.peer].postsStarted
                     : i.postsStartedAtEnd;
      return total;
    };

    ULONGLONG nextKill = run.elapsedMs() + between(random, 200, 1500);
    std::vector<long long> progress(kPeers, 0);
    std::vector<ULONGLONG> progressAt(kPeers, GetTickCount64());
    std::set<std::size_t> reportedBlocked;  // incarnations already reported
    while (!run.timeUp()) {
      Sleep(20);
      ++step;
      const long long given = taken;
      run.check(given <= postsStarted(), step,
                "the semaphore gave " + std::to_string(given) + " but only " + std::to_string(postsStarted()) +
                    " posts were made");
      const ULONGLONG now = GetTickCount64();
      // A call that began after now was read is young, not old.
      const ULONGLONG reading = readStartedAt;
      if (reading && reading < now && now - reading > kCallBoundMs)
        run.violation(step, "the reader's call has not returned for " + std::to_string(now - reading) + " ms");
      for (int peer = 0; peer < kPeers; ++peer) {
        Slot& slot = block->slots[peer];
        const LONG64 callAt = slot.callStartedAt;
        const std::size_t index = current[peer];
        if (callAt && static_cast<ULONGLONG>(callAt) < now && now - static_cast<ULONGLONG>(callAt) > kCallBoundMs &&
            reportedBlocked.insert(index).second) {
          run.violation(step, "peer " + std::to_string(peer) + "." + std::to_string(index) + "'s call has not returned for " +
                                  std::to_string(now - static_cast<ULONGLONG>(callAt)) + " ms");
        }
        if (slot.sent != progress[peer]) {
          progress[peer] = slot.sent;
          progressAt[peer] = now;
        } else if (now - progressAt[peer] > 3000 && reportedBlocked.insert(index).second) {
          run.violation(step, "peer " + std::to_string(peer) + "." + std::to_string(index) + " sent nothing for 3 s");
        }
      }
      if (run.elapsedMs() >= nextKill) {
        nextKill = run.elapsedMs() + between(random, 200, 1500);
        const int peer = static_cast<int>(between(random, 0, kPeers - 1));
        TerminateProcess(processes[peer], 9);
        WaitForSingleObject(processes[peer], 10000);
        CloseHandle(processes[peer]);
        processes[peer] = nullptr;
        record(peer, true);
        ++kills;
        ++run.faults;
        const Slot& slot = block->slots[peer];
        if (slot.sendsStarted != slot.sent) ++killsDuringSend;
        start(peer);
        progress[peer] = 0;
        progressAt[peer] = GetTickCount64();
      }
    }

    // Clean end: the peers stop, the queue is drained, every completed send was delivered.
    block->stop = 1;
    for (int peer = 0; peer < kPeers; ++peer) {
      if (!run.check(waitForExit(processes[peer], 10000) == 0, step, "peer " + std::to_string(peer) + " did not end cleanly"))
        TerminateProcess(processes[peer], 9);
      CloseHandle(processes[peer]);
      processes[peer] = nullptr;
      record(peer, false);
    }
    stopReading = true;
    reader.join();
    for (int empty = 0; empty < 3;) empty = readOne(step) ? 0 : empty + 1;
    long long posted = 0, postsMade = 0;
    for (const Incarnation& i : incarnations) {
      posted += i.postedAtEnd;
      postsMade += i.postsStartedAtEnd;
      const std::string who = "peer " + std::to_string(i.peer) + "." + std::to_string(i.number);
      run.check(i.delivered >= i.sentAtEnd, step,
                who + ": " + std::to_string(i.sentAtEnd) + " sent, " + std::to_string(i.delivered) + " delivered");
      run.check(i.delivered <= i.startedAtEnd, step, who + ": more delivered than sent");
      if (i.killed && i.startedAtEnd != i.sentAtEnd && i.delivered < i.startedAtEnd) ++lostWithKill;
    }
    run.check(taken >= posted && taken <= postsMade, step,
              "the semaphore gave " + std::to_string(taken.load()) + " for " + std::to_string(posted) +
                  " completed posts (" + std::to_string(postsMade) + " begun)");
    run.note(std::to_string(kills) + " peers killed, " + std::to_string(killsDuringSend) + " during a send, " +
             std::to_string(lostWithKill) + " messages lost with them; longest read " +
             std::to_string(longestRead.load()) + " ms");
  }
  // The owner's wrappers are gone: nothing of either object may be left.
  ++step;
  run.check(!IPC::Semaphore::exist(semaphoreName), step, "the semaphore still exists after its owner ended");
  run.check(GetFileAttributesA(objectFile(semaphoreName).c_str()) == INVALID_FILE_ATTRIBUTES, step,
            "the semaphore's file is left behind");
  run.check(GetFileAttributesA(objectFile(queueName).c_str()) == INVALID_FILE_ATTRIBUTES, step,
            "the queue's file is left behind");
}

}  // namespace soak

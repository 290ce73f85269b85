#include "core/worker_team.h"

#include <chrono>

#ifdef _OPENMP
#include <omp.h>
#endif
#ifndef _WIN32
#include <pthread.h>
#endif

namespace qel {

namespace {

// How long a waiting thread keeps checking before it sleeps. The threads of a pass reach
// its barriers within microseconds of each other when they have their cores (the passes
// split evenly), and waking a sleeping thread costs about as long again, so a short check
// keeps the frame fast on a quiet machine; on a loaded one, or between frames, the thread
// gives its core away after this long.
constexpr std::chrono::microseconds kCheckTime{50};

// Checks between two looks at the clock.
constexpr int kChecksPerLook = 32;

// In the thread's static TLS block where the platform has one: a plug-in is loaded with
// dlopen, and its variables would otherwise be a dynamic TLS block that glibc allocates
// per thread on first use (LeakSanitizer's exit-time scan of the sleeping workers cannot
// read those).
#if defined(__ELF__)
#define QEL_STATIC_TLS __attribute__((tls_model("initial-exec")))
#else
#define QEL_STATIC_TLS
#endif
thread_local TeamPlace tPlace QEL_STATIC_TLS;

inline void relaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The start word: the pass's number times kPassStep plus its number of threads (0: the
// workers end).
constexpr uint32_t kPassStep = 128;
static_assert(kMaxTeamThreads < static_cast<int>(kPassStep));

}  // namespace

// Returns the first value of `word` that satisfies `done`: checked for kCheckTime (or, when
// `restable`, until the team rests), then slept on. Whoever changes a word that a thread
// may sleep on calls wakeSleepers after the change. The sleeper counts itself before its
// last look at the word and the writer looks at the count after its change (both
// sequentially consistent), so either the sleeper sees the change or the writer sees the
// sleeper and wakes it.
template <typename T, typename Done>
T WorkerTeam::await(const std::atomic<T>& word, Done done, bool restable) {
  T value = word.load(std::memory_order_acquire);
  if (done(value)) return value;
  const auto until = std::chrono::steady_clock::now() + kCheckTime;
  do {
    for (int i = 0; i < kChecksPerLook; ++i) {
      relaxCpu();
      value = word.load(std::memory_order_acquire);
      if (done(value)) return value;
    }
    if (restable && resting_.load(std::memory_order_relaxed)) break;
  } while (std::chrono::steady_clock::now() < until);
  std::unique_lock<std::mutex> lock(sleepLock_);
  sleeping_.fetch_add(1);
  for (;;) {
    value = word.load();
    if (done(value)) break;
    wakeUp_.wait(lock);
  }
  sleeping_.fetch_sub(1);
  return value;
}

void WorkerTeam::wakeSleepers() {
  if (sleeping_.load() == 0) return;
  // Taking the lock waits out a sleeper between its last look and its wait.
  { const std::lock_guard<std::mutex> lock(sleepLock_); }
  wakeUp_.notify_all();
}

int frameThreads() {
#ifdef _OPENMP
  return std::clamp(omp_get_max_threads(), 1, kMaxTeamThreads);
#else
  return 1;
#endif
}

TeamPlace currentPlace() {
  return tPlace;
}

PlaceGuard::PlaceGuard(TeamPlace place) : previous_(tPlace) {
  tPlace = place;
}
PlaceGuard::~PlaceGuard() {
  tPlace = previous_;
}

namespace {

std::atomic<WorkerTeam*> gSharedTeam{nullptr};

#ifndef _WIN32
// A child of fork() has only the thread that forked: the team's workers are not there, and
// its locks may be held by threads that are gone. The child leaves that team as it is and
// makes a team of its own when it next needs one.
void forgetSharedTeam() {
  gSharedTeam.store(nullptr, std::memory_order_relaxed);
}
#endif

}  // namespace

WorkerTeam& sharedTeam() {
  WorkerTeam* team = gSharedTeam.load(std::memory_order_acquire);
  if (team) return *team;
  auto* made = new WorkerTeam;
  if (!gSharedTeam.compare_exchange_strong(team, made, std::memory_order_acq_rel)) {
    delete made;  // another thread's came first
    return *team;
  }
#ifndef _WIN32
  static const bool registered = pthread_atfork(nullptr, nullptr, forgetSharedTeam) == 0;
  (void)registered;
#endif
  return *made;
}

void restSharedTeam() {
  // A frame that ran no pass on threads has no team to rest, and makes none.
  if (WorkerTeam* team = gSharedTeam.load(std::memory_order_acquire)) team->rest();
}

void WorkerTeam::rest() {
  resting_.store(true, std::memory_order_relaxed);
}

void prepareSharedTeam() {
  const int threads = frameThreads();
  if (threads > 1) sharedTeam().prepare(threads - 1);
}

void WorkerTeam::prepare(int count) {
  count = std::min(count, kMaxTeamThreads - 1);
  if (started_.load(std::memory_order_acquire) >= count) return;
  // A team busy with another thread's frame is left to it.
  const std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
  if (lock.owns_lock()) startWorkers(count);
}

WorkerTeam::WorkerTeam() = default;

WorkerTeam::~WorkerTeam() {
  const std::lock_guard<std::mutex> lock(busy_);
  if (workers_.empty()) return;
  start_.store((start_.load(std::memory_order_relaxed) / kPassStep + 1) * kPassStep);
  wakeSleepers();
  for (std::thread& worker : workers_) worker.join();
}

int WorkerTeam::startWorkers(int wanted) {
  while (static_cast<int>(workers_.size()) < wanted) {
    const int index = static_cast<int>(workers_.size()) + 1;
    const uint32_t seen = start_.load(std::memory_order_relaxed);
    try {
      workers_.emplace_back([this, index, seen] {
        // The thread's own copy of the place is made now (its memory taken before the worker
        // counts as started), not in a later pass.
        tPlace = TeamPlace{};
        ready_.fetch_add(1);
        wakeSleepers();
        uint32_t last = seen;
        for (;;) {
          last = await(
              start_, [last](uint32_t word) { return word != last; }, true);
          const int threads = static_cast<int>(last % kPassStep);
          if (threads == 0) return;
          if (index >= threads) continue;
          {
            const PlaceGuard place{TeamPlace{this, index, threads}};
            call_(body_);
          }
          if (running_.fetch_sub(1) == 1) wakeSleepers();
        }
      });
    } catch (...) {
      // No thread to be had (the process's limit, memory): the pass runs on fewer.
      break;
    }
  }
  const int started = static_cast<int>(workers_.size());
  await(ready_, [started](int ready) { return ready == started; });
  started_.store(started, std::memory_order_release);
  return std::min(wanted, static_cast<int>(workers_.size()));
}

void WorkerTeam::runJob(int threads, void (*call)(void*), void* body) noexcept {
  threads = std::clamp(threads, 1, kMaxTeamThreads);
  std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
  if (!lock.owns_lock() || tPlace.team) threads = 1;
  if (threads > 1) threads = 1 + startWorkers(threads - 1);
  if (threads == 1) {
    const PlaceGuard alone{TeamPlace{}};
    call(body);
    return;
  }
  call_ = call;
  body_ = body;
  resting_.store(false, std::memory_order_relaxed);
  running_.store(threads - 1, std::memory_order_relaxed);
  arrived_.store(0, std::memory_order_relaxed);
  start_.store((start_.load(std::memory_order_relaxed) / kPassStep + 1) * kPassStep +
               static_cast<uint32_t>(threads));
  wakeSleepers();
  {
    const PlaceGuard place{TeamPlace{this, 0, threads}};
    call(body);
  }
  await(running_, [](int32_t left) { return left == 0; });
}

void WorkerTeam::barrier() {
  const int threads = tPlace.threads;
  const uint32_t passing = barrierGen_.load(std::memory_order_acquire);
  if (arrived_.fetch_add(1, std::memory_order_acq_rel) == threads - 1) {
    arrived_.store(0, std::memory_order_relaxed);
    barrierGen_.store(passing + 1);
    wakeSleepers();
  } else {
    await(barrierGen_, [passing](uint32_t gen) { return gen != passing; });
  }
}

}  // namespace qel

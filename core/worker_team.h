// The threads that share a frame's passes: one team per plug-in module, started by the
// first frame and kept for the life of the process (as an OpenMP runtime keeps its pool).
// The thread that renders a frame runs its share of a pass itself and wakes the team's
// workers for the rest. A frame that finds the team busy with another thread's frame
// (a host rendering two instances at once) runs on its own thread, which is what the
// cores can give it then.
//
// The team waits in its own way, whatever the environment says: a thread that waits (for
// the next pass, at a barrier, for the frame's next pass after the frame) checks for a
// bounded time, a few tens of microseconds, and then sleeps in the kernel. A host's other
// threads get the cores back between frames, and inside a frame a thread never burns its
// time slice waiting for a worker that another program has pushed off its core.
//
// The passes find the team themselves, like OpenMP's orphaned constructs: parallelFor and
// parallelPass start a pass on it; inside a pass, teamFor shares a loop among the team's
// threads and teamSingle runs a step on one of them. When a pass is not worth threading,
// everything runs on the calling thread, in the same order. A pass's result never depends
// on the number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace qel {

// Never more threads than this in one team (more would not pay on any machine a host runs
// on, and each pass splits into at least as many pieces).
constexpr int kMaxTeamThreads = 64;

// How many threads a frame's passes may use on the calling thread: OMP_NUM_THREADS, or
// what omp_set_num_threads last set on this thread, or the number of processors; 1 in a
// build without threads. Between 1 and kMaxTeamThreads.
int frameThreads();

class WorkerTeam {
 public:
  WorkerTeam();
  ~WorkerTeam();  // ends and joins the workers
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  // Starts workers until the team has `count` (fewer when no thread can be had).
  void prepare(int count);

  // The frame is over: workers waiting for the next pass sleep now instead of checking.
  void rest();

  // Runs body() once on each of `threads` threads, the caller among them, and returns
  // when every one has returned. When the team is busy on another thread, when it is asked
  // from inside one of its own passes, or when workers cannot be started, body runs on fewer
  // threads (at least the caller's). body must not throw.
  template <typename Body>
  void run(int threads, Body&& body) {
    using Callable = std::remove_reference_t<Body>;
    runJob(threads, &callBody<Callable>,
           const_cast<void*>(static_cast<const void*>(std::addressof(body))));
  }

  // The threads waiting at this point of a pass wait for the rest. Only inside run's body.
  void barrier();

 private:
  template <typename Body>
  static void callBody(void* body) {
    (*static_cast<Body*>(body))();
  }
  void runJob(int threads, void (*call)(void*), void* body) noexcept;
  template <typename T, typename Done>
  T await(const std::atomic<T>& word, Done done, bool restable = false);
  void wakeSleepers();
  int startWorkers(int wanted);

  std::mutex busy_;  // one pass at a time
  std::vector<std::thread> workers_;
  std::atomic<int> started_{0};       // workers_.size(), for a look without the lock
  std::atomic<int> ready_{0};         // workers that have set themselves up
  std::atomic<bool> resting_{false};  // set between frames, cleared by the next pass
  void (*call_)(void*) = nullptr;
  void* body_ = nullptr;
  std::atomic<uint32_t> start_{0};       // bumped once per pass: the workers' wake-up
  std::atomic<int32_t> running_{0};      // workers still in the current pass
  std::atomic<int32_t> arrived_{0};      // threads at the current barrier
  std::atomic<uint32_t> barrierGen_{0};  // bumped when a barrier opens
  // Where threads that have waited long enough sleep (a condition variable, not
  // std::atomic::wait: GCC 12's form of that for platforms without futexes can miss a
  // wake-up).
  std::mutex sleepLock_;
  std::condition_variable wakeUp_;
  std::atomic<int> sleeping_{0};
};

// The calling thread's pass: its place among the team's threads, or {0, 1} outside a pass.
struct TeamPlace {
  WorkerTeam* team = nullptr;
  int thread = 0;
  int threads = 1;
};
TeamPlace currentPlace();

// Sets the calling thread's place until the guard ends (a pass's threads, or a lone thread
// for a pass that runs on its caller only).
class PlaceGuard {
 public:
  explicit PlaceGuard(TeamPlace place);
  ~PlaceGuard();
  PlaceGuard(const PlaceGuard&) = delete;
  PlaceGuard& operator=(const PlaceGuard&) = delete;

 private:
  TeamPlace previous_;
};

// The module's team, started on first use. Never destroyed: its workers sleep until the
// process ends (the module is never unloaded, see the linker options and DllMain). A child
// of fork() starts a team of its own.
WorkerTeam& sharedTeam();

// Lets the module's workers sleep as soon as they wait: the calling thread's frame is done.
void restSharedTeam();

// Starts the workers that a frame on frameThreads() threads needs, so that their memory is
// taken once, by the first frame, and not by whichever later pass first goes parallel.
void prepareSharedTeam();

// The first and one-past-last index of `thread`'s share of [begin, end) split among
// `threads` in contiguous blocks, the first (end - begin) % threads blocks one longer.
inline void staticShare(int begin, int end, int thread, int threads, int& first, int& last) {
  const int n = std::max(0, end - begin);
  const int q = n / threads;
  const int r = n % threads;
  first = begin + thread * q + std::min(thread, r);
  last = first + q + (thread < r ? 1 : 0);
}

// Inside a pass: this thread's share of [begin, end) in contiguous blocks. Outside a pass:
// the whole loop.
template <typename F>
void teamForNoWait(int begin, int end, F&& f) {
  const TeamPlace place = currentPlace();
  int first, last;
  staticShare(begin, end, place.thread, place.threads, first, last);
  for (int i = first; i < last; ++i) f(i);
}

// teamForNoWait, then (inside a pass) a barrier: every thread sees every index's writes.
template <typename F>
void teamFor(int begin, int end, F&& f) {
  teamForNoWait(begin, end, f);
  if (WorkerTeam* team = currentPlace().team) team->barrier();
}

// Inside a pass: indices thread, thread + threads, ... of [begin, end) (interleaved, for
// work that clusters), then a barrier. Outside a pass: the whole loop.
template <typename F>
void teamForInterleaved(int begin, int end, F&& f) {
  const TeamPlace place = currentPlace();
  for (int i = begin + place.thread; i < end; i += place.threads) f(i);
  if (place.team) place.team->barrier();
}

// Inside a pass: f on the pass's first thread, then a barrier (every thread sees what f
// wrote). Outside a pass: f.
template <typename F>
void teamSingle(F&& f) {
  const TeamPlace place = currentPlace();
  if (place.thread == 0) f();
  if (place.team) place.team->barrier();
}

// A pass: body() on each thread of the module's team (frameThreads() of them, at most
// maxThreads) when `parallel`; otherwise, or inside another pass, once on the calling
// thread. currentPlace() tells body which thread it runs on.
template <typename Body>
void parallelPass(bool parallel, int maxThreads, Body&& body) {
  const int threads = parallel && !currentPlace().team ? std::min(frameThreads(), maxThreads) : 1;
  if (threads > 1) {
    sharedTeam().run(threads, body);
  } else {
    const PlaceGuard alone{TeamPlace{}};
    body();
  }
}

template <typename Body>
void parallelPass(bool parallel, Body&& body) {
  parallelPass(parallel, kMaxTeamThreads, body);
}

// A pass over [begin, end) in contiguous blocks: `#pragma omp parallel for
// schedule(static) if (parallel)`.
template <typename F>
void parallelFor(bool parallel, int begin, int end, F&& f) {
  parallelPass(parallel, [&] { teamForNoWait(begin, end, f); });
}

}  // namespace qel

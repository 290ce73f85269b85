// The worker team the effects' passes run on: every index of a shared loop runs once, on
// the thread its contiguous share gives; what one thread writes before a barrier or a single
// step, every thread reads after it; a pass asked for while the team is busy or from inside
// one of its own passes runs on its caller alone; and the workers sleep between frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef _OPENMP
#include <omp.h>
#endif

#include "core/worker_team.h"

#ifndef __has_feature
#define __has_feature(x) 0
#endif

namespace {

TEST(WorkerTeam, StaticShareSplitsARangeIntoContiguousBlocksLongestFirst) {
  struct Case {
    int begin, end, threads;
    std::vector<int> firsts;  // each thread's first index, then the end
  };
  const Case kCases[] = {
      {0, 10, 1, {0, 10}},     {0, 10, 2, {0, 5, 10}},     {0, 11, 2, {0, 6, 11}},
      {1, 8, 3, {1, 4, 6, 8}}, {0, 2, 4, {0, 1, 2, 2, 2}}, {5, 5, 2, {5, 5, 5}},
      {3, 1, 2, {3, 3, 3}},  // an empty range gives every thread nothing
  };
  for (const Case& c : kCases) {
    for (int t = 0; t < c.threads; ++t) {
      int first, last;
      qel::staticShare(c.begin, c.end, t, c.threads, first, last);
      EXPECT_EQ(first, c.firsts[t]) << c.begin << ".." << c.end << " thread " << t;
      EXPECT_EQ(last, c.firsts[t + 1]) << c.begin << ".." << c.end << " thread " << t;
    }
  }
}

// Each index is claimed by exactly the thread staticShare names, and after teamFor's
// barrier every thread sees every claim.
TEST(WorkerTeam, SharedLoopsRunEachIndexOnceAndBarriersPublishTheirWrites) {
  qel::WorkerTeam team;
  for (int threads : {2, 3, 5}) {
    for (int n : {0, 1, 4, 97, 1000}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << n << " indices");
      std::vector<int> owner(n, -1);
      std::vector<int> seenBy(threads, -1);
      std::atomic<int> ranOn{0};
      team.run(threads, [&] {
        const qel::TeamPlace place = qel::currentPlace();
        ranOn.fetch_add(1);
        qel::teamFor(0, n, [&](int i) { owner[i] = owner[i] == -1 ? place.thread : -2; });
        int claimed = 0;
        for (int i = 0; i < n; ++i) claimed += owner[i] >= 0;
        seenBy[place.thread] = claimed;
      });
      EXPECT_EQ(ranOn.load(), threads);
      for (int i = 0; i < n; ++i) {
        int first, last, expected = -1;
        for (int t = 0; t < threads; ++t) {
          qel::staticShare(0, n, t, threads, first, last);
          if (i >= first && i < last) expected = t;
        }
        ASSERT_EQ(owner[i], expected) << "index " << i;
      }
      for (int t = 0; t < threads; ++t) EXPECT_EQ(seenBy[t], n) << "thread " << t;
    }
  }
}

// Many rounds of write, barrier, read: a barrier that let a thread through early would
// show it a neighbour's value from the round before.
TEST(WorkerTeam, BarriersHoldEveryThreadUntilAllArrive) {
  qel::WorkerTeam team;
  constexpr int kThreads = 3, kRounds = 2000;
  std::vector<int> value(kThreads, 0);
  std::atomic<int> stale{0};
  team.run(kThreads, [&] {
    const int me = qel::currentPlace().thread;
    for (int round = 1; round <= kRounds; ++round) {
      value[me] = round;
      team.barrier();
      for (int t = 0; t < kThreads; ++t) {
        if (value[t] != round) stale.fetch_add(1);
      }
      team.barrier();
    }
  });
  EXPECT_EQ(stale.load(), 0);
}

TEST(WorkerTeam, SingleStepsRunOnceAndAreSeenByEveryThread) {
  qel::WorkerTeam team;
  std::atomic<int> runs{0};
  int shared = 0;
  std::vector<int> seen(4, 0);
  team.run(4, [&] {
    for (int step = 1; step <= 50; ++step) {
      qel::teamSingle([&] {
        runs.fetch_add(1);
        shared = step;
      });
      if (shared == step) ++seen[qel::currentPlace().thread];
      team.barrier();  // nobody starts the next step's write while another still reads
    }
  });
  EXPECT_EQ(runs.load(), 50);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(seen[t], 50) << "thread " << t;
}

// Outside a pass, the team's loops and single steps are plain code on the calling thread.
TEST(WorkerTeam, OutsideAPassEverythingRunsOnTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  int count = 0, singles = 0;
  bool elsewhere = false;
  qel::teamFor(0, 10, [&](int) {
    ++count;
    elsewhere |= std::this_thread::get_id() != caller;
  });
  qel::teamForInterleaved(0, 10, [&](int) { ++count; });
  qel::teamSingle([&] { ++singles; });
  qel::parallelFor(false, 0, 10, [&](int) {
    ++count;
    elsewhere |= std::this_thread::get_id() != caller;
  });
  EXPECT_EQ(count, 30);
  EXPECT_EQ(singles, 1);
  EXPECT_FALSE(elsewhere);
}

// A pass started from inside a pass runs whole on the thread that asks (its loops are not
// shared with the outer pass's threads), and a pass asked of a busy team runs on its
// caller: no frame waits for another, none shares threads with another.
TEST(WorkerTeam, NestedPassesAndPassesOfABusyTeamRunOnTheirCaller) {
  qel::WorkerTeam team;
  std::vector<int> inner(2, 0);
  team.run(2, [&] {
    const int me = qel::currentPlace().thread;
    int count = 0;
    team.run(2, [&] {
      EXPECT_EQ(qel::currentPlace().threads, 1);
      qel::teamFor(0, 100, [&](int) { ++count; });
    });
    qel::parallelFor(true, 0, 100, [&](int) { ++count; });
    inner[me] = count;
  });
  EXPECT_EQ(inner[0], 200);
  EXPECT_EQ(inner[1], 200);

  std::atomic<bool> holding{false}, release{false};
  std::thread other([&] {
    team.run(2, [&] {
      if (qel::currentPlace().thread != 0) return;
      holding = true;
      while (!release) std::this_thread::yield();
    });
  });
  while (!holding) std::this_thread::yield();
  int threads = 0, count = 0;
  team.run(2, [&] {
    threads = qel::currentPlace().threads;
    qel::teamFor(0, 50, [&](int) { ++count; });
  });
  release = true;
  other.join();
  EXPECT_EQ(threads, 1);
  EXPECT_EQ(count, 50);
}

#ifdef __linux__
// The state letter of each of this process's threads but the calling one ('R' running,
// 'S' sleeping, ...).
std::vector<char> otherThreadStates() {
  std::vector<char> states;
  const std::string self = std::to_string(gettid());
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return states;
  while (const dirent* entry = readdir(tasks)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == self) continue;
    std::ifstream stat("/proc/self/task/" + name + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size()) states.push_back(line[close + 2]);
  }
  closedir(tasks);
  return states;
}

// After a frame the workers sleep in the kernel (at once when told the frame is over, else
// after their short check) instead of running; they still serve the next pass.
TEST(WorkerTeam, WorkersSleepBetweenFrames) {
  qel::WorkerTeam team;
  for (bool rested : {true, false}) {
    std::atomic<int> ran{0};
    team.run(3, [&] { ran.fetch_add(1); });
    ASSERT_EQ(ran.load(), 3);
    if (rested) team.rest();
    std::vector<char> states;
    bool asleep = false;
    for (int look = 0; look < 2500 && !asleep; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      states = otherThreadStates();
      asleep = states.size() >= 2;
      for (char state : states) asleep &= state == 'S';
    }
    EXPECT_TRUE(asleep) << "rested " << rested << ": " << std::string(states.begin(), states.end());
  }
}
#endif

#if defined(__linux__) && defined(_OPENMP) && !defined(__SANITIZE_THREAD__) && \
    !__has_feature(thread_sanitizer)
// A host that forks after some frames and renders in the child: the child has none of the
// module team's workers, so its passes must run on a team of its own, not wait for threads
// that are not there. (ThreadSanitizer does not support threads started after a
// multi-threaded fork, so its build leaves this case out.)
TEST(WorkerTeam, AForkedChildRunsItsPassesOnATeamOfItsOwn) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(2);
  auto pass = [] {
    std::vector<int> hits(1000, 0);
    std::atomic<int> widest{0};
    qel::parallelPass(true, [&] {
      widest = std::max(widest.load(), qel::currentPlace().threads);
      qel::teamForNoWait(0, 1000, [&](int i) { ++hits[i]; });
    });
    for (int h : hits) {
      if (h != 1) return -1;
    }
    return widest.load();
  };
  qel::prepareSharedTeam();
  ASSERT_EQ(pass(), 2);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);  // a child that waits for the parent's workers ends here, and fails
    _exit(pass() == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "child ended by signal " + std::to_string(WTERMSIG(status))
                              : "child's pass was wrong or not shared");
  EXPECT_EQ(pass(), 2);  // the parent's team still serves it
  omp_set_num_threads(saved);
}
#endif

}  // namespace

// The worker thread runs its function once and may then run on every processor its maker may:
// starting it away from its maker's processor leaves no lasting restriction behind. A maker
// held to one processor still gets its worker.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <functional>

#include "platform/thread.h"

namespace {

cpu_set_t Affinity() {
  cpu_set_t s;
  CPU_ZERO(&s);
  sched_getaffinity(0, sizeof s, &s);
  return s;
}

// What the calling thread's processors are, seen from a worker it starts.
cpu_set_t WorkersAffinity() {
  cpu_set_t seen;
  CPU_ZERO(&seen);
  int runs = 0;
  plat::WorkerThread worker;
  EXPECT_TRUE(worker.Start([&] {
    seen = Affinity();
    ++runs;
  }));
  worker.Join();
  EXPECT_EQ(runs, 1);
  return seen;
}

TEST(WorkerThread, MayRunWhereverItsMakerMay) {
  const cpu_set_t maker = Affinity();
  const cpu_set_t seen = WorkersAffinity();
  EXPECT_TRUE(CPU_EQUAL(&seen, &maker)) << CPU_COUNT(&seen) << " processors of " << CPU_COUNT(&maker);
}

TEST(WorkerThread, RunsForAMakerHeldToOneProcessor) {
  const cpu_set_t all = Affinity();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
  const cpu_set_t seen = WorkersAffinity();
  pthread_setaffinity_np(pthread_self(), sizeof all, &all);
  EXPECT_TRUE(CPU_EQUAL(&seen, &one));
}

}  // namespace

// The recursive mutexes. This file also runs in a ThreadSanitizer build,
// which must find no race in them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "amigaos/vornel-test-support.h"
#include "amigaos/vornel.h"

namespace {

using vornel_test::allocator_stats;

// Each test starts with zeroed allocation counts and no recorded error codes, and must have freed
// its blocks by the time TearDown runs.
class VornelMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    vornel_test::reset_allocator();
    vornel_test::clear_error_codes();
  }
  void TearDown() override { EXPECT_EQ(allocator_stats().live(), 0) << "blocks left behind"; }
};

platform_mutex* as_record(void* mutex) { return static_cast<platform_mutex*>(mutex); }

// Whether another thread finds the pthread mutex locked.
bool locked_for_others(void* mutex) {
  bool locked = false;
  std::thread([&] {
    // The probe goes around the owner and count fields and tries the pthread mutex itself. A lock
    // it obtains is given back at once, so probing changes nothing.
    pthread_mutex_t* m = &as_record(mutex)->mutex;
    if (pthread_mutex_trylock(m) == 0)
      pthread_mutex_unlock(m);
    else
      locked = true;
  }).join();
  // The join comes before this read, so the plain bool needs no lock.
  return locked;
}

TEST_F(VornelMutex, GrabsAndReleasesKeepTheInvariants) {
  // G grabs, R releases; after each step the count, the owner and the
  // pthread mutex's state follow from the grabs not yet released.
  const char* sequences[] = {"GR", "GGRR", "GGGRRR", "GRGR", "GGRGRR", "GGGRRGRR", "GGGGGRRRRR"};
  for (const char* seq : sequences) {
    SCOPED_TRACE(seq);
    void* mutex = __PHYSFS_platformCreateMutex();
    ASSERT_NE(mutex, nullptr);
    platform_mutex* m = as_record(mutex);
    EXPECT_EQ(m->count, 0);
    EXPECT_EQ(m->owner, platform_mutex::no_owner);
    EXPECT_FALSE(locked_for_others(mutex));
    int held = 0;
    for (const char* step = seq; *step != '\0'; ++step) {
      if (*step == 'G') {
        ASSERT_EQ(__PHYSFS_platformGrabMutex(mutex), 1);
        ++held;
      } else {
        __PHYSFS_platformReleaseMutex(mutex);
        --held;
      }
      EXPECT_EQ(m->count, held) << "after step " << step - seq;
      EXPECT_EQ(m->owner, held > 0 ? pthread_self() : platform_mutex::no_owner);
      EXPECT_EQ(locked_for_others(mutex), held > 0);
    }
    __PHYSFS_platformDestroyMutex(mutex);
  }
  EXPECT_TRUE(vornel_test::error_codes().empty());
}

TEST_F(VornelMutex, AnotherThreadWaitsUntilTheLastRelease) {
  void* mutex = __PHYSFS_platformCreateMutex();
  ASSERT_NE(mutex, nullptr);
  // Three grabs and two releases leave a count of 1, so the pthread mutex is still locked.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(__PHYSFS_platformGrabMutex(mutex), 1);
  __PHYSFS_platformReleaseMutex(mutex);
  __PHYSFS_platformReleaseMutex(mutex);
  EXPECT_TRUE(locked_for_others(mutex));

  // This thread reads both flags while the other may be writing them, outside the mutex, so they
  // have to be atomic.
  std::atomic<bool> started{false}, grabbed{false};
  std::thread other([&] {
    started = true;
    EXPECT_EQ(__PHYSFS_platformGrabMutex(mutex), 1);
    grabbed = true;
    // The last release brought the count to 0 before unlocking, so a new owner starts from 1 and
    // inherits nothing.
    EXPECT_EQ(as_record(mutex)->count, 1);
    __PHYSFS_platformReleaseMutex(mutex);
  });
  while (!started) std::this_thread::yield();
  // The flag is set before the grab, so the pause gives the other thread time to reach the lock
  // and block there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(grabbed) << "grabbed while the owner still held it";
  __PHYSFS_platformReleaseMutex(mutex);
  other.join();
  EXPECT_TRUE(grabbed);
  EXPECT_EQ(as_record(mutex)->owner, platform_mutex::no_owner);
  EXPECT_FALSE(locked_for_others(mutex));
  __PHYSFS_platformDestroyMutex(mutex);
}

TEST_F(VornelMutex, ThreadsTakeTurns) {
  void* mutex = __PHYSFS_platformCreateMutex();
  ASSERT_NE(mutex, nullptr);
  long shared = 0;  // guarded by the mutex only
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      ASSERT_EQ(__PHYSFS_platformGrabMutex(mutex), 1);
      ASSERT_EQ(__PHYSFS_platformGrabMutex(mutex), 1);
      ++shared;
      __PHYSFS_platformReleaseMutex(mutex);
      // One grab is still outstanding here. If the inner release unlocked the pthread mutex, this
      // increment would race with the other threads.
      ++shared;
      __PHYSFS_platformReleaseMutex(mutex);
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  // Three threads, 2000 rounds and two increments a round give 12000; a lost update would make it
  // less.
  EXPECT_EQ(shared, 3 * 2000 * 2);
  __PHYSFS_platformDestroyMutex(mutex);
}

TEST_F(VornelMutex, DestroyingAHeldMutexUnlocksItOnce) {
  // However high the count, the pthread mutex was locked only once, by the first grab, so
  // destroying needs a single unlock for 1 and for 3 alike.
  for (int grabs : {1, 3}) {
    void* mutex = __PHYSFS_platformCreateMutex();
    ASSERT_NE(mutex, nullptr);
    for (int i = 0; i < grabs; ++i) ASSERT_EQ(__PHYSFS_platformGrabMutex(mutex), 1);
    __PHYSFS_platformDestroyMutex(mutex);
    EXPECT_EQ(allocator_stats().live(), 0);
  }
  // A mutex whose grabs were all released is not unlocked again.
  void* mutex = __PHYSFS_platformCreateMutex();
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(__PHYSFS_platformGrabMutex(mutex), 1);
  __PHYSFS_platformReleaseMutex(mutex);
  __PHYSFS_platformDestroyMutex(mutex);
  EXPECT_TRUE(vornel_test::error_codes().empty());
}

TEST_F(VornelMutex, AFailedAllocationGivesOutOfMemory) {
  vornel_test::fail_next_allocations(1);
  EXPECT_EQ(__PHYSFS_platformCreateMutex(), nullptr);
  EXPECT_EQ(vornel_test::error_codes(), std::vector<PHYSFS_ErrorCode>{PHYSFS_ERR_OUT_OF_MEMORY});
  // A refused allocation is not counted, so zero also shows that no other block was obtained.
  EXPECT_EQ(allocator_stats().mallocs, 0);
}

TEST_F(VornelMutex, ReleasingAMutexOneDoesNotHoldEndsTheProgram) {
  // The threadsafe style starts the test program afresh for the child instead of carrying on from
  // a bare fork, which matters in a process that uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  void* mutex = __PHYSFS_platformCreateMutex();
  ASSERT_NE(mutex, nullptr);
  // A fresh mutex has no_owner as its owner, so the first assertion stops the release before the
  // count is touched.
  EXPECT_DEATH(__PHYSFS_platformReleaseMutex(mutex), "m->owner == pthread_self\\(\\)");
  ASSERT_EQ(__PHYSFS_platformGrabMutex(mutex), 1);
  // A failed assertion aborts the whole process, even from a second thread. That happens in the
  // child, so the parent still holds its one grab and can release it below.
  EXPECT_DEATH(std::thread([mutex] { __PHYSFS_platformReleaseMutex(mutex); }).join(),
               "m->owner == pthread_self\\(\\)");
  __PHYSFS_platformReleaseMutex(mutex);
  __PHYSFS_platformDestroyMutex(mutex);
}

}  // namespace

/*
 * Checks mutex, event and thread handles by the results of WaitForSingleObject. The mutex tests
 * run a wait in a second thread, whose return value becomes its exit code, and read that back once
 * the thread has ended. The wait for the thread is capped at 5000 ms, so a stuck thread shows as a
 * failure instead of a hang.
 */
#include "win32_sync.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(Win32SyncTest, MutexLeftByAnEndedThreadIsTakenAsAbandoned) {
  HANDLE m = CreateMutexA(nullptr, FALSE, "nrx-test-mutex");
  ASSERT_NE(m, nullptr);
  HANDLE same = CreateMutexA(nullptr, FALSE, "nrx-test-mutex");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE t = CreateThread(
      nullptr, 0, [](void* arg) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(arg), INFINITE); },
      m, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  // Starts at 1 because WAIT_OBJECT_0 is 0: a call that left the value alone would be noticed.
  DWORD code = 1;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, WAIT_OBJECT_0);
  // The thread ended holding the mutex: the next owner gets it, abandoned.
  EXPECT_EQ(WaitForSingleObject(same, 5000), WAIT_ABANDONED);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursive
  // Two waits succeeded on this thread, through two handles to one mutex, so two releases give it
  // up and the third fails.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(same));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_TRUE(CloseHandle(t));
  EXPECT_TRUE(CloseHandle(same));
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_FALSE(CloseHandle(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_FAILED);
}

TEST(Win32SyncTest, OwnedMutexBlocksOthersUntilReleased) {
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  HANDLE t = CreateThread(
      nullptr, 0, [](void* arg) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(arg), 50); }, m, 0,
      nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(t);
  CloseHandle(m);
}

TEST(Win32SyncTest, AutoResetEventWakesOneWaitManualStays) {
  HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(a));
  // The first successful wait resets the event, so the second times out.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  HANDLE m = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  CloseHandle(a);
  CloseHandle(m);
  EXPECT_FALSE(SetEvent(a));
}

}  // namespace

/*
 * Loads the C library by name, calls an export through the returned address and checks that
 * missing names and null arguments fail.
 */
#include "win32.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

TEST(Win32Test, LoadsALibraryAndFindsItsExports) {
  HMODULE libc = LoadLibraryA("libc.so.6");
  ASSERT_NE(libc, nullptr);
  // GetProcAddress returns a generic function pointer; the cast must match strlen's real
  // signature.
  auto len = reinterpret_cast<size_t (*)(const char*)>(GetProcAddress(libc, "strlen"));
  ASSERT_NE(len, nullptr);
  EXPECT_EQ(len("four"), 4u);
  EXPECT_EQ(GetProcAddress(libc, "no_such_export_here"), nullptr);
  EXPECT_EQ(LoadLibraryA("/nonexistent/lib.so"), nullptr);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "strlen"), nullptr);
  EXPECT_TRUE(FreeLibrary(libc));
  EXPECT_FALSE(FreeLibrary(nullptr));
}

}  // namespace

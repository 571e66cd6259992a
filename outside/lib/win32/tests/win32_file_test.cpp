/*
 * Exercises the file calls against a real file system, and the environment, code page, time and
 * message calls of the system part. The file tests work in a fresh temporary folder and check
 * handles through both the Windows calls and POSIX ones such as fcntl and stat. Last-error checks
 * come straight after the failing call, since later calls may overwrite the value. The system test
 * changes process-wide state and puts it back.
 */
#include "win32_file.h"
#include "win32_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

class Win32FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/w32file.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(Win32FileTest, ShareModesAndInheritance) {
  std::string p = dir_ + "/f";
  HANDLE shared = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  // Null security attributes mean no inheritance, seen here as FD_CLOEXEC on the descriptor.
  EXPECT_NE(fcntl(Win32FileDescriptor(shared), F_GETFD) & FD_CLOEXEC, 0);
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE second = CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fcntl(Win32FileDescriptor(second), F_GETFD) & FD_CLOEXEC, 0);
  // An opener that shares nothing is refused while others hold the file.
  EXPECT_EQ(CreateFileA(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(second);
  CloseHandle(shared);
  // With both earlier handles closed their share records are gone, so an open that shares nothing
  // now succeeds.
  HANDLE alone = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(alone, INVALID_HANDLE_VALUE);
  // Sharing has to be granted from both sides: this opener allows reading and writing, but the one
  // already there allows nothing.
  EXPECT_EQ(CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  CloseHandle(alone);
  EXPECT_EQ(CreateFileA((dir_ + "/none/x").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // The missing folder gives ENOENT, which maps to the file error rather than
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Win32FileTest, ReadWriteSeekTruncateMove) {
  std::string p = dir_ + "/g";
  HANDLE f = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(f, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  // Offset 6 skips "hello ", leaving five bytes; asking for 16 then succeeds with a count of 5,
  // because reaching the end of the file is no error.
  EXPECT_EQ(SetFilePointer(f, 6, nullptr, FILE_BEGIN), 6u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "world");
  // SetEndOfFile cuts at the current position, so the seek to 5 is what shortens the file from 11
  // bytes to "hello".
  EXPECT_EQ(SetFilePointer(f, 5, nullptr, FILE_BEGIN), 5u);
  ASSERT_TRUE(SetEndOfFile(f));
  EXPECT_EQ(GetFileSize(f, nullptr), 5u);
  CloseHandle(f);
  EXPECT_TRUE(MoveFileA(p.c_str(), (p + ".bak").c_str()));
  EXPECT_EQ(GetFileAttributesA(p.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(DeleteFileA((p + ".bak").c_str()));
  EXPECT_TRUE(CreateDirectoryA((dir_ + "/d").c_str(), nullptr));
  EXPECT_EQ(GetFileAttributesA((dir_ + "/d").c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

// Opens never wait on a FIFO, new files are their owner's alone, a link is
// refused when asked, and the file type tells regular files from others.
TEST_F(Win32FileTest, OpensNeverWaitAndTellTheFileType) {
  std::string fifo = dir_ + "/fifo", link = dir_ + "/link", file = dir_ + "/new";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Read-only, a FIFO without a writer would hold a blocking open.
  HANDLE p = CreateFileA(fifo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(p, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(p), FILE_TYPE_PIPE);
  EXPECT_EQ(fcntl(Win32FileDescriptor(p), F_GETFL) & O_NONBLOCK, 0) << "reads block as they would";
  CloseHandle(p);
  HANDLE d = CreateFileA("/dev/null", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(d, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(d), FILE_TYPE_CHAR);
  CloseHandle(d);
  EXPECT_EQ(GetFileType(INVALID_HANDLE_VALUE), FILE_TYPE_UNKNOWN);

  HANDLE f = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(f), FILE_TYPE_DISK);
  CloseHandle(f);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mode passed to open is 0600; a umask such as 022 takes nothing from it, so the bits match
  // exactly.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // OPEN_ALWAYS would otherwise follow the link and open its target; the flag becomes O_NOFOLLOW,
  // which makes the open fail.
  EXPECT_EQ(CreateFileA(link.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
            INVALID_HANDLE_VALUE);
  HANDLE followed = CreateFileA(link.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(followed, INVALID_HANDLE_VALUE);
  CloseHandle(followed);
}

TEST(Win32SystemTest, EnvironmentCodePagesAndMessages) {
  ASSERT_TRUE(SetEnvironmentVariableA("NRX_W32_ROOT", "C:\\WIN"));
  char buf[64];
  // A result that fits is counted without its terminator (6 for C:\WIN); a buffer that is too
  // short gets the size needed with it (7).
  EXPECT_EQ(GetEnvironmentVariableA("NRX_W32_ROOT", buf, sizeof buf), 6u);
  EXPECT_STREQ(buf, "C:\\WIN");
  EXPECT_EQ(GetEnvironmentVariableA("NRX_W32_ROOT", buf, 3), 7u);
  // An unset variable's name and a lone percent sign stay as written. The text is 29 characters,
  // so the returned size is 30 with the terminator.
  DWORD need = ExpandEnvironmentStringsA("%NRX_W32_ROOT%\\X %NRX_W32_UNSET% 100%", buf, sizeof buf);
  EXPECT_EQ(std::string(buf), "C:\\WIN\\X %NRX_W32_UNSET% 100%");
  EXPECT_EQ(need, std::strlen(buf) + 1);
  EXPECT_GT(ExpandEnvironmentStringsA("%NRX_W32_ROOT%", buf, 4), 4u);
  ASSERT_TRUE(SetEnvironmentVariableA("NRX_W32_ROOT", nullptr));
  EXPECT_EQ(GetEnvironmentVariableA("NRX_W32_ROOT", buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  // Without SYSTEMROOT, or with it empty, the layer's own absolute folder
  // stands in.
  std::string saved = getenv("SYSTEMROOT") != nullptr ? getenv("SYSTEMROOT") : "";
  for (const char* root : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(root == nullptr ? "unset" : "empty");
    ASSERT_TRUE(SetEnvironmentVariableA("SYSTEMROOT", root));
    ASSERT_GT(GetEnvironmentVariableA("SystemRoot", buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "/var/lib/win32/SystemRoot");
    ExpandEnvironmentStringsA("%SYSTEMROOT%\\X", buf, sizeof buf);
    EXPECT_STREQ(buf, "/var/lib/win32/SystemRoot\\X");
  }
  ASSERT_TRUE(SetEnvironmentVariableA("SYSTEMROOT", "/sr"));
  ExpandEnvironmentStringsA("%SYSTEMROOT%\\X", buf, sizeof buf);
  EXPECT_STREQ(buf, "/sr\\X");
  // Puts the earlier value back for later tests; saved is a copy because getenv's pointer may not
  // survive the changes above.
  SetEnvironmentVariableA("SYSTEMROOT", saved.empty() ? nullptr : saved.c_str());

  EXPECT_EQ(GetACP(), 1252u);
  Win32SetCodePages(932, 850);
  EXPECT_EQ(GetACP(), 932u);
  EXPECT_EQ(GetOEMCP(), 850u);
  Win32SetCodePages(1252, 437);

  SYSTEMTIME st;
  GetLocalTime(&st);
  EXPECT_GE(st.wYear, 2024);
  EXPECT_LT(st.wMilliseconds, 1000);

  EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, buf, sizeof buf, nullptr),
            0u);
  EXPECT_STREQ(buf, "The system cannot find the file specified.\r\n");
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 99999, 0, buf, sizeof buf, nullptr), 0u);
  // Seven bytes hold six characters and the terminator, so the message is cut to "Access" and the
  // return value counts the six.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buf, 7, nullptr), 6u);
  EXPECT_STREQ(buf, "Access");
}

}  // namespace

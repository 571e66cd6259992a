// wyxWinLogonCheck: asks wyxLogonUserW whether a logon with the given
// credentials is accepted; prints "true" or "false" and exits with its answer.
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "wyxwinauth.h"

namespace {

// The program's arguments as wide strings (the platform hands them as
// multibyte text in the locale's code set).
std::wstring widen(const char* s) {
  std::mbstate_t st{};
  const char* src = s;
  size_t n = std::mbsrtowcs(nullptr, &src, 0, &st);
  if (n == static_cast<size_t>(-1)) {
    std::wstring out;
    for (const char* p = s; *p != '\0'; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return out;
  }
  std::wstring out(n, L'\0');
  src = s;
  st = std::mbstate_t{};
  std::mbsrtowcs(out.data(), &src, n, &st);
  return out;
}

// Exit statuses keep only their low 8 bits here: a failure whose low bits are
// 0 must not read as success.
int exit_status(int result) { return result != 0 && (result & 0xFF) == 0 ? 1 : result; }

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc < 3) {
    std::fputws(L"false\n", stderr);
    std::fflush(stderr);
    return 1;
  }
  std::vector<std::wstring> args;
  for (int i = 1; i < argc && i <= 3; ++i) args.push_back(widen(argv[i]));
  int rc = wyxLogonUserW(args[0].c_str(), args[1].c_str(), args.size() > 2 ? args[2].c_str() : nullptr);
  std::fputws(rc == 0 ? L"true\n" : L"false\n", stdout);
  std::fflush(stdout);
  return exit_status(rc);
}

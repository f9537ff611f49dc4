// Prints the version information of a Windows program as its properties show
// it, one NAME=VALUE line each, for windows_console_test.sh.
//   version_info PROGRAM.exe
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

// Loads the program's whole version resource into one buffer, then looks up the fixed numeric
// version and the named strings inside it. The pointers VerQueryValueA hands back point into that
// buffer, so it must outlive them. A value that is absent is left out of the output, and the exit
// status is still 0.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: version_info PROGRAM.exe\n");
    return 2;
  }
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeA(argv[1], &unused);
  std::vector<char> info(size);
  if (size == 0 || !GetFileVersionInfoA(argv[1], 0, size, info.data())) {
    std::fprintf(stderr, "version_info: %s has no version information\n", argv[1]);
    return 1;
  }
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  // Each DWORD packs two 16-bit parts, high word first: 0x00010002 in dwFileVersionMS prints as
  // 1.2.
  if (VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length) &&
      fixed != nullptr)
    std::printf("FileVersionNumber=%d.%d.%d.%d\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
  for (const char *name :
       {"ProductName", "FileDescription", "FileVersion", "ProductVersion", "LegalCopyright"}) {
    // Only this language and code page table is searched, so strings stored under another one are
    // not printed.
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    char *value = nullptr;
    if (VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void **>(&value), &length) &&
        value != nullptr)
      std::printf("%s=%s\n", name, value);
  }
  return 0;
}

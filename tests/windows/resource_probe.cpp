// Prints what Windows reads from a program's resources, as Explorer's
// properties and the loader see them:
//   resource_probe.exe PROGRAM.exe
// One line "fixed FILE PRODUCT" with the numeric file and product versions,
// one line "NAME=VALUE" for each text of the U.S. English UTF-16 block, then
// "manifest:" and the manifest's text. Ends with 1 when a part is missing.

#include <cstdio>
#include <cwchar>

#include <windows.h>

namespace {

void PrintVersion(DWORD high, DWORD low) {
  std::printf("%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(high)),
              static_cast<unsigned long>(LOWORD(high)), static_cast<unsigned long>(HIWORD(low)),
              static_cast<unsigned long>(LOWORD(low)));
}

bool PrintVersionResource(const wchar_t* program) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program, &ignored);
  static unsigned char data[65536];
  if (size == 0 || size > sizeof data || !GetFileVersionInfoW(program, 0, size, data)) {
    std::printf("no version resource (error %lu)\n", static_cast<unsigned long>(GetLastError()));
    return false;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data, L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      length < sizeof *fixed || fixed->dwSignature != 0xFEEF04BD) {
    std::printf("no fixed version\n");
    return false;
  }
  std::printf("fixed ");
  PrintVersion(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  std::printf(" ");
  PrintVersion(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  std::printf("\n");
  const wchar_t* names[] = {L"CompanyName",  L"FileDescription", L"FileVersion",
                            L"InternalName", L"LegalCopyright",  L"OriginalFilename",
                            L"ProductName",  L"ProductVersion"};
  for (const wchar_t* name : names) {
    wchar_t query[64];
    std::swprintf(query, sizeof query / sizeof query[0], L"\\StringFileInfo\\040904B0\\%ls", name);
    wchar_t* value = nullptr;
    if (VerQueryValueW(data, query, reinterpret_cast<void**>(&value), &length) && length > 0) {
      char text[512];
      if (WideCharToMultiByte(CP_UTF8, 0, value, -1, text, sizeof text, nullptr, nullptr) > 0) {
        std::printf("%ls=%s\n", name, text);
      }
    }
  }
  return true;
}

bool PrintManifest(const wchar_t* program) {
  const HMODULE module =
      LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    std::printf("cannot be loaded (error %lu)\n", static_cast<unsigned long>(GetLastError()));
    return false;
  }
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const void* text = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (text == nullptr) {
    std::printf("no manifest\n");
    FreeLibrary(module);
    return false;
  }
  std::printf("manifest:\n");
  std::fwrite(text, 1, SizeofResource(module, found), stdout);
  std::printf("\n");
  FreeLibrary(module);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: resource_probe.exe PROGRAM.exe\n", stderr);
    return 2;
  }
  wchar_t program[32768];
  if (MultiByteToWideChar(CP_ACP, 0, argv[1], -1, program, 32768) == 0) {
    return 2;
  }
  const bool version = PrintVersionResource(program);
  const bool manifest = PrintManifest(program);
  return version && manifest ? 0 : 1;
}

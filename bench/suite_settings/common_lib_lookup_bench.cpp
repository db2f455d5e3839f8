// The cost of a guarded export lookup through GetCommonLibProc, once the library is loaded,
// against a bare GetProcAddress on the same module, measured in the same run. Run from the
// build's bin folder, where the testbed's VXCommon.dll lies beside the program:
//   build/win32/wine-run.sh build/win32/bin/common_lib_lookup_bench.exe [calls]
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "FTCommon/VXCommonLibDll/VXCommonlib/VXCommon.h"

namespace {

double Seconds(LARGE_INTEGER start, LARGE_INTEGER end) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(end.QuadPart - start.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

template <typename Lookup>
double Measure(long cCalls, Lookup lookup) {
  LARGE_INTEGER start, end;
  ::QueryPerformanceCounter(&start);
  for (long i = 0; i < cCalls; ++i) {
    if (lookup() == nullptr) return -1.0;
  }
  ::QueryPerformanceCounter(&end);
  return Seconds(start, end);
}

}  // namespace

int main(int argc, char** argv) {
  long cCalls = argc > 1 ? std::atol(argv[1]) : 1000000;
  FARPROC pfn = GetCommonLibProc("VXCreateCommonConfig");  // loads the library
  HMODULE hLibrary = nullptr;
  if (pfn == nullptr ||
      !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(pfn), &hLibrary)) {
    std::printf("VXCommon.dll was not found beside the program\n");
    return 1;
  }
  double dBare =
      Measure(cCalls, [&] { return ::GetProcAddress(hLibrary, "VXCreateCommonConfig"); });
  double dGuarded = Measure(cCalls, [] { return GetCommonLibProc("VXCreateCommonConfig"); });
  if (dBare <= 0 || dGuarded <= 0) {
    std::printf("a lookup failed\n");
    return 1;
  }
  std::printf("calls: %ld\n", cCalls);
  std::printf("GetProcAddress:    %.1f ns per call\n", dBare * 1e9 / cCalls);
  std::printf("GetCommonLibProc:  %.1f ns per call\n", dGuarded * 1e9 / cCalls);
  std::printf("ratio guarded/bare: %.2f\n", dGuarded / dBare);
  return 0;
}

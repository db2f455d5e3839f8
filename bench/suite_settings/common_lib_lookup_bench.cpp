// For the record: the rate of guarded export lookups through GetCommonLibProc, once the library is loaded,
// against bare GetProcAddress on the same module, in rounds of the same run. Run from the
// build's bin folder, where the testbed's VXCommon.dll lies beside the program:
//   build/win32/wine-run.sh build/win32/bin/common_lib_lookup_bench.exe [calls per round]
// (BENCH_ROUNDS, BENCH_QUICK)
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "FTCommon/VXCommonLibDll/VXCommonlib/VXCommon.h"
#include "base/SehGuard.h"
#include "bench/support/BenchTable.h"

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : bench::PerRound(100000, 20000);
  if (calls <= 0) return 2;
  FARPROC pfn = GetCommonLibProc("VXCreateCommonConfig");  // loads the library
  HMODULE hLibrary = nullptr;
  if (pfn == nullptr ||
      !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(pfn), &hLibrary)) {
    std::fprintf(stderr, "VXCommon.dll was not found beside the program\n");
    return 1;
  }
  auto bare = [&] {
    return bench::TimeCalls(calls, [&] {
      return ::GetProcAddress(hLibrary, "VXCreateCommonConfig") == pfn;
    });
  };
  auto guarded = [&] {
    return bench::TimeCalls(calls, [&] { return GetCommonLibProc("VXCreateCommonConfig") == pfn; });
  };
  bare();  // warm up
  guarded();
  const int rounds = bench::Rounds(9);
  const bench::Spread s = bench::RateRatio(rounds, guarded, bare);
  if (s.rounds == 0) {
    std::fprintf(stderr, "a lookup failed\n");
    return 1;
  }
  const double guardedNs = guarded() * 1e9 / calls, bareNs = bare() * 1e9 / calls;
  // For the record, without a goal: the plug-in looks its one export up once per process,
  // so the lookup is on no decision's road, and the guard the design puts around every call
  // into the suite's library is a fixed part of a call that Wine answers in about 100 ns.
  bench::Row("GetCommonLibProc", "rate", s, "-", "GetProcAddress",
             bench::Format("for the record, once per process: %d lookups x %d rounds; %.0f ns "
                           "against %.0f ns", calls, rounds, guardedNs, bareNs));
  // Where the difference goes: the fault guard around the lookup, alone around an empty body.
  auto guardAlone = [&] {
    return bench::TimeCalls(calls, [] {
      return seh::RunUnderGuard(seh::Handles::kEveryException, [](void*) {}, nullptr).returned;
    });
  };
  bench::Note("GetCommonLibProc",
              bench::Format("the fault guard alone (exception record on fs:[0], resume buffer) "
                            "%.0f ns per call", guardAlone() * 1e9 / calls));
  return 0;
}

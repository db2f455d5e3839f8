// What every benchmark prints for scripts/bench.sh: machine-readable rows, one per figure, each
// a ratio against a baseline measured in the same run, over rounds that alternate the subject
// and its baseline so that a drift of the machine falls on both alike.
//
//   row  <name> <time|rate> <median> <min> <max> <rounds> <goal> <baseline> <detail>
//   note <name> <text>
//
// separated by tabs. "time" rows are the subject's time over the baseline's (lower is better),
// "rate" rows the subject's rate over the baseline's (higher is better); the goal is "<=1.10",
// ">=0.90" or "-" for a figure kept for the record. Header-only.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/UniqueResource.h"

namespace bench {

// Seconds on the performance counter since construction.
class Stopwatch {
 public:
  Stopwatch() { ::QueryPerformanceCounter(&start_); }
  double Seconds() const {
    LARGE_INTEGER now, frequency;
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start_.QuadPart) / double(frequency.QuadPart);
  }

 private:
  LARGE_INTEGER start_;
};

// Rounds and per-round counts: the default, or BENCH_ROUNDS, or a quick run's when BENCH_QUICK
// is set (enough to print the table, not to trust it).
inline int EnvNumber(const char* name, int otherwise) {
  const char* text = std::getenv(name);
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : otherwise;
}
inline bool Quick() { return EnvNumber("BENCH_QUICK", 0) != 0; }
inline int Rounds(int normal) { return EnvNumber("BENCH_ROUNDS", Quick() ? 3 : normal); }
inline int PerRound(int normal, int quick) { return Quick() ? quick : normal; }

struct Spread {
  double median = 0, low = 0, high = 0;
  int rounds = 0;
};

inline Spread Summarise(std::vector<double> ratios) {
  Spread s;
  if (ratios.empty()) return s;
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  s.median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  s.low = ratios.front();
  s.high = ratios.back();
  s.rounds = static_cast<int>(n);
  return s;
}

// Each round runs subject() and baseline(), which return seconds (negative: failed), in turn
// first and second alternately; the ratio of each round is subject over baseline. A failed
// run ends the measurement with rounds 0.
template <typename Subject, typename Baseline>
Spread TimeRatio(int rounds, Subject&& subject, Baseline&& baseline) {
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    double a, b;
    if (r % 2) {
      b = baseline();
      a = subject();
    } else {
      a = subject();
      b = baseline();
    }
    if (a <= 0 || b <= 0) return Spread{};
    ratios.push_back(a / b);
  }
  return Summarise(ratios);
}

// The same rounds as a rate ratio: the baseline's time over the subject's.
template <typename Subject, typename Baseline>
Spread RateRatio(int rounds, Subject&& subject, Baseline&& baseline) {
  return TimeRatio(rounds, baseline, subject);
}

// Rounds of count pairs of calls: each pair calls subject() and baseline() once each, which one
// first alternating from pair to pair, and times each call on its own; a round's ratio is the
// subject's summed time over the baseline's. Finer than whole rounds in turn, for subjects of a
// millisecond or so on a busy machine: a burst of load from elsewhere falls on both alike. Both
// return false when they fail, which ends the measurement with rounds 0. The summed seconds of
// every round go to *subjectSeconds and *baselineSeconds when given.
template <typename Subject, typename Baseline>
Spread PairedTimeRatio(int rounds, int count, Subject&& subject, Baseline&& baseline,
                       double* subjectSeconds = nullptr, double* baselineSeconds = nullptr) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  std::vector<double> ratios;
  LONGLONG subjectAll = 0, baselineAll = 0;
  for (int r = 0; r < rounds; ++r) {
    LONGLONG a = 0, b = 0;
    for (int i = 0; i < count; ++i) {
      LARGE_INTEGER t0, t1, t2;
      const bool subjectFirst = (i % 2) == 0;
      ::QueryPerformanceCounter(&t0);
      if (!(subjectFirst ? subject() : baseline())) return Spread{};
      ::QueryPerformanceCounter(&t1);
      if (!(subjectFirst ? baseline() : subject())) return Spread{};
      ::QueryPerformanceCounter(&t2);
      a += subjectFirst ? t1.QuadPart - t0.QuadPart : t2.QuadPart - t1.QuadPart;
      b += subjectFirst ? t2.QuadPart - t1.QuadPart : t1.QuadPart - t0.QuadPart;
    }
    if (a <= 0 || b <= 0) return Spread{};
    ratios.push_back(double(a) / double(b));
    subjectAll += a;
    baselineAll += b;
  }
  if (subjectSeconds) *subjectSeconds = double(subjectAll) / double(frequency.QuadPart);
  if (baselineSeconds) *baselineSeconds = double(baselineAll) / double(frequency.QuadPart);
  return Summarise(ratios);
}

// The same pairs as a rate ratio: the baseline's time over the subject's.
template <typename Subject, typename Baseline>
Spread PairedRateRatio(int rounds, int count, Subject&& subject, Baseline&& baseline,
                       double* subjectSeconds = nullptr, double* baselineSeconds = nullptr) {
  return PairedTimeRatio(rounds, count, baseline, subject, baselineSeconds, subjectSeconds);
}

// Seconds for count calls of once, or -1 as soon as one fails.
template <typename F>
double TimeCalls(int count, F&& once) {
  Stopwatch watch;
  for (int i = 0; i < count; ++i)
    if (!once()) return -1;
  return watch.Seconds();
}

// Ends the process with exit code 3, naming the phase it was in, when it is still running
// after the given seconds: a benchmark that waits on another process (the tray) must not
// hang bench.sh. The phase is a string literal.
class Watchdog {
 public:
  Watchdog(const char* program, unsigned seconds) : program_(program), seconds_(seconds) {
    thread_.reset(::CreateThread(nullptr, 0, &Watchdog::Watch, this, 0, nullptr));
  }
  ~Watchdog() {
    done_ = true;
    if (thread_) ::WaitForSingleObject(thread_.get(), INFINITE);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  void Phase(const char* phase) { phase_ = phase; }

 private:
  static DWORD WINAPI Watch(void* self) {
    auto* dog = static_cast<Watchdog*>(self);
    for (unsigned tenths = 0; tenths < dog->seconds_ * 10; ++tenths) {
      if (dog->done_) return 0;
      ::Sleep(100);
    }
    if (dog->done_) return 0;
    std::fprintf(stderr, "%s: still running after %u s, in: %s\n", dog->program_, dog->seconds_,
                 static_cast<const char*>(dog->phase_));
    std::fflush(stderr);
    ::ExitProcess(3);
  }

  const char* program_;
  unsigned seconds_;
  volatile bool done_ = false;
  const char* volatile phase_ = "start";
  win::unique_handle thread_;
};

inline void Row(const char* name, const char* measure, const Spread& s, const char* goal,
                const std::string& baseline, const std::string& detail) {
  std::printf("row\t%s\t%s\t%.3f\t%.3f\t%.3f\t%d\t%s\t%s\t%s\n", name, measure, s.median, s.low,
              s.high, s.rounds, goal, baseline.c_str(), detail.c_str());
  std::fflush(stdout);
}

inline void Note(const char* name, const std::string& text) {
  std::printf("note\t%s\t%s\n", name, text.c_str());
  std::fflush(stdout);
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace bench

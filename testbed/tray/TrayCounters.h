// The tray's own concurrency, kept in a named shared section when the tray is started with
// --counters NAME, for a benchmark to read beside its figures: how many connections the tray
// serves at once and how many questions it holds between reading one and writing its answer.
// Header-only: the tray writes the block, a reader maps the same name.
#pragma once

#include <windows.h>

namespace tray {

struct TrayCounters {
  volatile LONG connections;      // connections taken and not yet ended
  volatile LONG peakConnections;  // the most at once; a reader may set it back to 0
  volatile LONG questions;        // questions read and not yet answered
  volatile LONG peakQuestions;
  volatile LONG listening;        // instances made and waiting for a client
  volatile LONG listeners;        // listener threads started, all told
  volatile LONG answered;         // questions answered, all told
  LONG reserved;
  // Performance-counter ticks summed over every connection from its taking to its end: over a
  // span in which every connection began and ended, the sum over the span's ticks is the mean
  // number of connections served at once.
  volatile LONGLONG connectionTicks;
};

// Raises *peak to value when value is larger.
inline void RaisePeak(volatile LONG* peak, LONG value) {
  LONG seen = *peak;
  while (value > seen) {
    const LONG was = ::InterlockedCompareExchange(peak, value, seen);
    if (was == seen) return;
    seen = was;
  }
}

}  // namespace tray

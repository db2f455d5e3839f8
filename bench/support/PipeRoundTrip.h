// The baseline of the benchmarks that reach the tray: bare named-pipe round trips of one user
// query frame, and a rate counter. Header-only; the pipe is the one VXIPC_PIPE_PATH names (the
// testbed tray helper sets it).
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"
#include "testbed/vxipc/VXIpcWire.h"

namespace bench {

inline std::wstring PipePath() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"VXIPC_PIPE_PATH", path, MAX_PATH);
  return std::wstring(path, length < MAX_PATH ? length : 0);
}

// The request behind the header the IPC library puts in front of a user query.
inline std::vector<std::uint8_t> RequestFrame(const IETIPS_NOTIFY_DATA& request) {
  const vxipc_wire::RequestHeader h{vxipc_wire::kRequestMagic, 2, 1, 80, 1007001, 5000, 0,
                                    sizeof request};
  std::vector<std::uint8_t> frame(sizeof h + sizeof request);
  std::memcpy(frame.data(), &h, sizeof h);
  std::memcpy(frame.data() + sizeof h, &request, sizeof request);
  return frame;
}

inline HANDLE Connect(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// One frame out, one whole answer back. True, with the reply, when the answer is a valid frame
// carrying exactly a reply record.
inline bool RoundTrip(HANDLE pipe, const std::vector<std::uint8_t>& frame,
                      IETIPS_REPLY_DATA* reply) {
  DWORD n = 0;
  if (!::WriteFile(pipe, frame.data(), static_cast<DWORD>(frame.size()), &n, nullptr) ||
      n != frame.size())
    return false;
  std::uint8_t answer[sizeof(vxipc_wire::AnswerHeader) + sizeof(IETIPS_REPLY_DATA)];
  DWORD done = 0;
  while (done < sizeof answer) {
    if (!::ReadFile(pipe, answer + done, sizeof answer - done, &n, nullptr) || !n) return false;
    done += n;
  }
  vxipc_wire::AnswerHeader header;
  std::memcpy(&header, answer, sizeof header);
  std::memcpy(reply, answer + sizeof header, sizeof *reply);
  return vxipc_wire::IsValid(header) && header.errorCode >= 0 &&
         header.payloadSize == sizeof *reply;
}

// Calls per second of once over count calls; -1 as soon as one call fails.
template <typename F>
double PerSecond(int count, F&& once) {
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  for (int i = 0; i < count; ++i)
    if (!once()) return -1;
  ::QueryPerformanceCounter(&end);
  return count * static_cast<double>(frequency.QuadPart) / (end.QuadPart - start.QuadPart);
}

}  // namespace bench

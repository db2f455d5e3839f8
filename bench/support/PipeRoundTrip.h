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
#include "base/UniqueResource.h"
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

// The transfers the IPC library makes for one request, done bare: an event, a connection
// opened for overlapped I/O, and each of the frame's write, the answer header's read and the
// reply's read started overlapped and waited for when it does not complete at once (the
// library's way of bounding the exchange by the request's time limit).
inline bool OverlappedTransfer(HANDLE pipe, HANDLE event, bool write, std::uint8_t* bytes,
                               DWORD size) {
  DWORD done = 0;
  while (done < size) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    const BOOL started = write ? ::WriteFile(pipe, bytes + done, size - done, nullptr, &ov)
                               : ::ReadFile(pipe, bytes + done, size - done, nullptr, &ov);
    if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
    if (!started && ::WaitForSingleObject(event, 5000) != WAIT_OBJECT_0) {
      ::CancelIo(pipe);
      DWORD ignored = 0;
      ::GetOverlappedResult(pipe, &ov, &ignored, TRUE);
      return false;
    }
    DWORD moved = 0;
    if (!::GetOverlappedResult(pipe, &ov, &moved, FALSE) || moved == 0) return false;
    done += moved;
  }
  return true;
}

inline bool OverlappedRoundTrip(const std::wstring& path, std::vector<std::uint8_t> frame,
                                IETIPS_REPLY_DATA* reply) {
  win::unique_handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return false;
  win::unique_hfile pipe(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (!pipe) return false;
  std::uint8_t head[sizeof(vxipc_wire::AnswerHeader)];
  if (!OverlappedTransfer(pipe.get(), event.get(), true, frame.data(),
                          static_cast<DWORD>(frame.size())) ||
      !OverlappedTransfer(pipe.get(), event.get(), false, head, sizeof head))
    return false;
  vxipc_wire::AnswerHeader header;
  std::memcpy(&header, head, sizeof header);
  if (!vxipc_wire::IsValid(header) || header.payloadSize != sizeof *reply) return false;
  return OverlappedTransfer(pipe.get(), event.get(), false,
                            reinterpret_cast<std::uint8_t*>(reply), sizeof *reply) &&
         header.errorCode >= 0;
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

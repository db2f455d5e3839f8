#include "testbed/vxipc/PipeExchange.h"

#include "testbed/vxipc/VXIpcTestControl.h"

namespace vxipc {

namespace {

LONG StatusFromError(DWORD error) {
  return error == 0 ? kVXIpcBrokenPipe : static_cast<LONG>(HRESULT_FROM_WIN32(error));
}

// Reads or writes exactly size bytes before deadline (a GetTickCount64 value).
LONG TransferAll(HANDLE file, HANDLE event, bool write, std::uint8_t* bytes, DWORD size,
                 ULONGLONG deadline) {
  DWORD done = 0;
  while (done < size) {
    // ReadFile and WriteFile reset the event themselves as the operation begins.
    OVERLAPPED ov{};
    ov.hEvent = event;
    const BOOL started = write ? ::WriteFile(file, bytes + done, size - done, nullptr, &ov)
                               : ::ReadFile(file, bytes + done, size - done, nullptr, &ov);
    if (!started && ::GetLastError() != ERROR_IO_PENDING) return kVXIpcBrokenPipe;
    DWORD moved = 0;
    const ULONGLONG now = ::GetTickCount64();
    const DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    // An operation done at once (the pipe's buffer took the bytes, or held the answer) has
    // nothing to wait for.
    if (!started && ::WaitForSingleObject(event, wait) != WAIT_OBJECT_0) {
      // The buffer and the OVERLAPPED must outlive the operation: cancel and wait for it.
      ::CancelIo(file);
      ::GetOverlappedResult(file, &ov, &moved, TRUE);
      return kVXIpcTimeout;
    }
    if (!::GetOverlappedResult(file, &ov, &moved, FALSE)) return kVXIpcBrokenPipe;
    if (moved == 0) return kVXIpcBrokenPipe;  // the far end closed
    done += moved;
  }
  return 0;
}

}  // namespace

LONG ConnectToTray(const std::wstring& path, win::unique_hfile* connection) {
  // Every instance busy: the tray makes more as it takes connections, so wait a while.
  const ULONGLONG deadline = ::GetTickCount64() + 2000;
  for (;;) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      connection->reset(h);
      return 0;
    }
    const DWORD error = ::GetLastError();
    const ULONGLONG now = ::GetTickCount64();
    if (error != ERROR_PIPE_BUSY || now >= deadline) return StatusFromError(error);
    if (!::WaitNamedPipeW(path.c_str(), static_cast<DWORD>(deadline - now))) ::Sleep(1);
  }
}

LONG Exchange(HANDLE connection, const vxipc_wire::RequestHeader& header, const void* payload,
              DWORD timeoutMs, vxipc_wire::AnswerHeader* answer,
              std::vector<std::uint8_t>* answerPayload) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  win::unique_handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return StatusFromError(::GetLastError());

  std::vector<std::uint8_t> frame(sizeof header + header.payloadSize);
  std::memcpy(frame.data(), &header, sizeof header);
  if (header.payloadSize) std::memcpy(frame.data() + sizeof header, payload, header.payloadSize);
  LONG status = TransferAll(connection, event.get(), true, frame.data(),
                            static_cast<DWORD>(frame.size()), deadline);
  if (status != 0) return status;

  std::uint8_t head[sizeof(vxipc_wire::AnswerHeader)];
  status = TransferAll(connection, event.get(), false, head, sizeof head, deadline);
  if (status != 0) return status;
  vxipc_wire::ParseHeader(head, sizeof head, answer);
  if (!vxipc_wire::IsValid(*answer)) return kVXIpcMalformed;

  answerPayload->assign(answer->payloadSize, 0);
  if (answer->payloadSize == 0) return 0;
  return TransferAll(connection, event.get(), false, answerPayload->data(), answer->payloadSize,
                     deadline);
}

}  // namespace vxipc

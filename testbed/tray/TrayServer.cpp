#include "testbed/tray/TrayServer.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "testbed/tray/Console.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"
#include "testbed/tray/Prompt.h"
#include "testbed/tray/TrayCounters.h"
#include "base/UniqueResource.h"
#include "testbed/vxipc/VXIpcWire.h"

namespace tray {

namespace {

constexpr std::uint32_t kUserQueryCommand = 1007001;
constexpr std::int32_t kBadRequest = static_cast<std::int32_t>(0x80070057);

constexpr int kListeners = 4;
// A listener that leaves fewer instances than this listening makes one more before it serves.
constexpr LONG kSpareListeners = 2;

// The block of --counters, or a block of this process's own when none is named.
TrayCounters g_ownCounters{};
TrayCounters* g_counters = &g_ownCounters;

std::mutex g_recordLock;
unsigned g_recordedRequests = 0;  // under g_recordLock: the number of the last request-NNNN.bin

bool ReadAll(HANDLE pipe, void* buffer, DWORD size) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  DWORD done = 0;
  while (done < size) {
    DWORD got = 0;
    if (!::ReadFile(pipe, bytes + done, size - done, &got, nullptr) || got == 0) return false;
    done += got;
  }
  return true;
}

bool WriteAll(HANDLE pipe, const void* buffer, DWORD size) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  DWORD done = 0;
  while (done < size) {
    DWORD put = 0;
    if (!::WriteFile(pipe, bytes + done, size - done, &put, nullptr) || put == 0) return false;
    done += put;
  }
  return true;
}

bool SendAnswer(HANDLE pipe, std::int32_t errorCode, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> frame(sizeof(vxipc_wire::AnswerHeader) + data.size());
  const vxipc_wire::AnswerHeader header{vxipc_wire::kAnswerMagic, errorCode,
                                        static_cast<std::uint32_t>(data.size()), 0};
  std::memcpy(frame.data(), &header, sizeof header);
  if (!data.empty()) std::memcpy(frame.data() + sizeof header, data.data(), data.size());
  return WriteAll(pipe, frame.data(), static_cast<DWORD>(frame.size()));
}

void WriteFrame(const std::wstring& path, const vxipc_wire::RequestHeader& header,
                const std::vector<std::uint8_t>& payload) {
  win::unique_hfile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  DWORD written = 0;
  ::WriteFile(file.get(), &header, sizeof header, &written, nullptr);
  if (!payload.empty())
    ::WriteFile(file.get(), payload.data(), static_cast<DWORD>(payload.size()), &written, nullptr);
}

// Numbering and writing under one lock: the numbers follow the order in which the requests
// were read, across every connection.
void Record(const Options& options, const vxipc_wire::RequestHeader& header,
            const std::vector<std::uint8_t>& payload) {
  if (options.recordPath.empty() && options.recordDir.empty()) return;
  std::lock_guard<std::mutex> guard(g_recordLock);
  if (!options.recordPath.empty()) WriteFrame(options.recordPath, header, payload);
  if (!options.recordDir.empty()) {
    wchar_t name[32];
    std::swprintf(name, 32, L"\\request-%04u.bin", ++g_recordedRequests);
    WriteFrame(options.recordDir + name, header, payload);
  }
}

std::vector<std::uint8_t> AnswerData(const IETIPS_REPLY_DATA& reply, long long length) {
  std::vector<std::uint8_t> data(sizeof reply);
  std::memcpy(data.data(), &reply, sizeof reply);
  if (length >= 0) data.resize(static_cast<std::size_t>(length), 0xEE);
  return data;
}

void Note(const Options& options, const std::wstring& what) {
  if (!options.quiet) Print(L"tray: " + what + L"\n");
}

// One more of something counted for as long as it lives, the peak raised with it.
class InFlight {
 public:
  InFlight(volatile LONG* now, volatile LONG* peak) : now_(now) {
    RaisePeak(peak, ::InterlockedIncrement(now_));
  }
  ~InFlight() { ::InterlockedDecrement(now_); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  volatile LONG* now_;
};

// One request, read whole. False ends the connection.
bool ServeOne(HANDLE pipe, const Options& options) {
  vxipc_wire::RequestHeader header{};
  if (!ReadAll(pipe, &header, sizeof header)) return false;
  if (!vxipc_wire::IsValid(header)) {
    Note(options, L"malformed request header; hanging up");
    return false;
  }
  std::vector<std::uint8_t> payload(header.payloadSize);
  if (header.payloadSize && !ReadAll(pipe, payload.data(), header.payloadSize)) return false;
  InFlight question(&g_counters->questions, &g_counters->peakQuestions);
  Record(options, header, payload);

  if (header.commandId != kUserQueryCommand || payload.size() != sizeof(IETIPS_NOTIFY_DATA)) {
    wchar_t text[128];
    std::swprintf(text, 128, L"request %u of %u bytes is not a user query; refused",
                  header.commandId, header.payloadSize);
    Note(options, text);
    return SendAnswer(pipe, kBadRequest, {});
  }
  IETIPS_NOTIFY_DATA request;
  std::memcpy(&request, payload.data(), sizeof request);

  if (options.delayMs) ::Sleep(options.delayMs);
  switch (options.mode) {
    case Mode::ask:
      return SendAnswer(pipe, 0, AnswerData(AskPerson(request, options), options.length));
    case Mode::reply: {
      wchar_t text[128];
      std::swprintf(text, 128, L"request from pid %u answered %u,%u,%u", request.dwPid,
                    options.reply.bBlock, options.reply.bNeedLog, options.reply.eUserReply);
      Note(options, text);
      return SendAnswer(pipe, 0, AnswerData(options.reply, options.length));
    }
    case Mode::reply_echo: {
      const IETIPS_REPLY_DATA echo = {0, request.dwPid & 1u, request.dwPid};
      wchar_t text[96];
      std::swprintf(text, 96, L"request from pid %u answered with its pid", request.dwPid);
      Note(options, text);
      return SendAnswer(pipe, 0, AnswerData(echo, options.length));
    }
    case Mode::no_reply:
      Note(options, L"request read; not answering");
      return true;  // the next read waits until the client gives up and hangs up
    case Mode::error:
      return SendAnswer(pipe, options.errorCode, {});
    case Mode::no_data:
      return SendAnswer(pipe, 0, {});
    case Mode::malformed: {
      const vxipc_wire::AnswerHeader bad{0x21444142, 0, 12, 0};  // "BAD!"
      WriteAll(pipe, &bad, sizeof bad);
      return false;
    }
    case Mode::cut: {
      const vxipc_wire::AnswerHeader head{vxipc_wire::kAnswerMagic, 0, 12, 0};
      WriteAll(pipe, &head, sizeof head);
      WriteAll(pipe, &options.reply, 5);
      return false;
    }
  }
  return false;
}

HANDLE MakeInstance(const Options& options, bool first) {
  return ::CreateNamedPipeW(
      options.pipePath.c_str(), PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, 64 * 1024, 64 * 1024, 0, nullptr);
}

void ServeConnection(HANDLE raw, const Options& options) {
  win::unique_handle pipe(raw);
  LARGE_INTEGER taken, ended;
  ::QueryPerformanceCounter(&taken);
  {
    InFlight connection(&g_counters->connections, &g_counters->peakConnections);
    try {
      while (ServeOne(pipe.get(), options)) ::InterlockedIncrement(&g_counters->answered);
    } catch (...) {
    }
  }
  ::QueryPerformanceCounter(&ended);
  ::InterlockedExchangeAdd64(&g_counters->connectionTicks, ended.QuadPart - taken.QuadPart);
  // Closing without DisconnectNamedPipe leaves what was written readable by the client.
}

// The listeners: each holds an instance, waits for a client, serves that connection itself
// to its end and makes a new instance. A client that opens the pipe finds it busy only while
// the listeners that are done have not yet had the processor to make their next instances.
// When a listener leaves fewer than kSpareListeners listening, it makes the next one before it
// serves and hands it to a new listener; listeners never end, so no thread is made or ended
// per connection. The threads are the system's own: the C++ runtime's detached threads, made
// and ended at the rate of connections from several threads at once, crashed under CPU
// contention (the start routine called with a null state; one routine of thousands never
// run), which a client then saw as a tray that died.
const Options* g_options = nullptr;

DWORD WINAPI Listen(void* instance);

// An instance for a listener, retried while the system refuses one.
HANDLE NextInstance(const Options& options) {
  for (;;) {
    HANDLE raw = MakeInstance(options, false);
    if (raw != INVALID_HANDLE_VALUE) return raw;
    ::Sleep(100);
  }
}

// Starts a listener on an instance already made, which it then owns.
bool StartListener(HANDLE instance) {
  win::unique_handle owned(instance);
  ::InterlockedIncrement(&g_counters->listening);
  win::unique_handle thread(::CreateThread(nullptr, 0, Listen, owned.get(), 0, nullptr));
  if (!thread) {
    ::InterlockedDecrement(&g_counters->listening);
    return false;
  }
  owned.release();
  ::InterlockedIncrement(&g_counters->listeners);
  return true;
}

DWORD WINAPI Listen(void* instance) {
  const Options& options = *g_options;
  win::unique_handle pipe(static_cast<HANDLE>(instance));
  for (;;) {
    if (!::ConnectNamedPipe(pipe.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
      pipe.reset(NextInstance(options));  // still counted as listening
      continue;
    }
    if (::InterlockedDecrement(&g_counters->listening) < kSpareListeners) {
      HANDLE next = MakeInstance(options, false);
      if (next != INVALID_HANDLE_VALUE) StartListener(next);
    }
    ServeConnection(pipe.release(), options);
    pipe.reset(NextInstance(options));
    ::InterlockedIncrement(&g_counters->listening);
  }
}

// The named block of --counters, kept for the process.
bool ShareCounters(const std::wstring& name) {
  static win::unique_handle section;
  static win::unique_view view;
  section.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                     sizeof(TrayCounters), name.c_str()));
  if (!section) return false;
  view.reset(::MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, sizeof(TrayCounters)));
  if (!view) return false;
  g_counters = static_cast<TrayCounters*>(view.get());
  return true;
}

}  // namespace

int Serve(const Options& options) {
  if (!options.countersName.empty() && !ShareCounters(options.countersName)) {
    Print(L"tray: cannot share the counters as " + options.countersName + L"\n");
    return 1;
  }
  // The first instance claims the name: a second tray on the same pipe stops here.
  HANDLE raw = MakeInstance(options, true);
  if (raw == INVALID_HANDLE_VALUE) {
    wchar_t text[96];
    std::swprintf(text, 96, L"tray: cannot serve the pipe (error %lu): ", ::GetLastError());
    Print(text + options.pipePath + L"\n");
    return 1;
  }
  // Several instances listen at once, so that callers arriving together need not wait; all
  // are made before the tray says it is ready.
  g_options = &options;
  if (!StartListener(raw)) {
    Print(L"tray: cannot start a listener\n");
    return 1;
  }
  for (int i = 1; i < kListeners; ++i) {
    HANDLE more = MakeInstance(options, false);
    if (more != INVALID_HANDLE_VALUE) StartListener(more);
  }
  if (!options.readyEvent.empty()) {
    win::unique_handle ready(::CreateEventW(nullptr, TRUE, FALSE, options.readyEvent.c_str()));
    if (ready) ::SetEvent(ready.get());
  }
  if (!options.readyFile.empty()) {
    win::unique_hfile ready(::CreateFileW(options.readyFile.c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  Note(options, L"serving " + options.pipePath);
  if (options.stopFile.empty()) for (;;) ::Sleep(INFINITE);
  while (::GetFileAttributesW(options.stopFile.c_str()) == INVALID_FILE_ATTRIBUTES) ::Sleep(50);
  return 0;
}

}  // namespace tray

#include "tests/support/nt_path_start.h"

#include <winternl.h>

namespace test_support {
namespace {

// The process and its first thread as RtlCreateUserProcess answers them; the image
// information that follows is not read here, only given room.
struct user_process_information {
  ULONG length;
  HANDLE process;
  HANDLE thread;
  CLIENT_ID client_id;
  BYTE image_information[128];
};

using create_parameters_fn = NTSTATUS(NTAPI*)(RTL_USER_PROCESS_PARAMETERS**, UNICODE_STRING*,
                                              UNICODE_STRING*, UNICODE_STRING*, UNICODE_STRING*,
                                              void*, UNICODE_STRING*, UNICODE_STRING*,
                                              UNICODE_STRING*, UNICODE_STRING*, ULONG);
using destroy_parameters_fn = NTSTATUS(NTAPI*)(RTL_USER_PROCESS_PARAMETERS*);
using create_user_process_fn = NTSTATUS(NTAPI*)(UNICODE_STRING*, ULONG,
                                                RTL_USER_PROCESS_PARAMETERS*, void*, void*,
                                                HANDLE, BOOLEAN, HANDLE, HANDLE,
                                                user_process_information*);

// The parameters' pointers are addresses, not offsets from the block.
constexpr ULONG kParametersNormalized = 1;
// Places of the standard handles among the parameters' reserved words (after the console
// handle and its flags).
constexpr int kStdInput = 2, kStdOutput = 3, kStdError = 4;

UNICODE_STRING unicode(std::wstring& text) {
  const USHORT bytes = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  return UNICODE_STRING{bytes, bytes, &text[0]};
}

template <typename Fn>
Fn ntdll_export(const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll"), name)));
}

}  // namespace

bool create_process_by_nt_path(const std::wstring& program, std::wstring& command,
                               bool inherit_handles, DWORD flags, wchar_t* environment,
                               const wchar_t* folder, const STARTUPINFOW& startup,
                               PROCESS_INFORMATION& info) {
  const auto create_parameters =
      ntdll_export<create_parameters_fn>("RtlCreateProcessParametersEx");
  const auto destroy_parameters =
      ntdll_export<destroy_parameters_fn>("RtlDestroyProcessParameters");
  const auto create_user_process = ntdll_export<create_user_process_fn>("RtlCreateUserProcess");
  if (!create_parameters || !destroy_parameters || !create_user_process) return false;
  // UNICODE_STRING counts bytes in 16 bits.
  if (program.size() >= 32000 || command.size() >= 32000) return false;

  std::wstring image = program;
  std::wstring nt_image = L"\\??\\" + program;
  std::wstring current;
  if (folder) {
    current = folder;
  } else {
    current.resize(MAX_PATH);
    current.resize(::GetCurrentDirectoryW(MAX_PATH, &current[0]));
  }
  UNICODE_STRING image_name = unicode(image), nt_image_name = unicode(nt_image),
                 command_line = unicode(command), current_folder = unicode(current);
  RTL_USER_PROCESS_PARAMETERS* parameters = nullptr;
  if (create_parameters(&parameters, &image_name, nullptr, &current_folder, &command_line,
                        environment, nullptr, nullptr, nullptr, nullptr,
                        kParametersNormalized) != 0)
    return false;
  const bool own_handles = (startup.dwFlags & STARTF_USESTDHANDLES) != 0;
  parameters->Reserved2[kStdInput] =
      own_handles ? startup.hStdInput : ::GetStdHandle(STD_INPUT_HANDLE);
  parameters->Reserved2[kStdOutput] =
      own_handles ? startup.hStdOutput : ::GetStdHandle(STD_OUTPUT_HANDLE);
  parameters->Reserved2[kStdError] =
      own_handles ? startup.hStdError : ::GetStdHandle(STD_ERROR_HANDLE);

  user_process_information created{};
  created.length = sizeof created;
  const NTSTATUS status =
      create_user_process(&nt_image_name, OBJ_CASE_INSENSITIVE, parameters, nullptr, nullptr,
                          nullptr, inherit_handles, nullptr, nullptr, &created);
  destroy_parameters(parameters);
  if (status != 0) return false;
  // Its first thread is made suspended.
  if (!(flags & CREATE_SUSPENDED)) ::ResumeThread(created.thread);
  info.hProcess = created.process;
  info.hThread = created.thread;
  info.dwProcessId = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(created.client_id.UniqueProcess));
  info.dwThreadId = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(created.client_id.UniqueThread));
  return true;
}

}  // namespace test_support

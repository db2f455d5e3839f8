// Starts a program whose path is MAX_PATH (260) characters or longer. CreateProcessW refuses
// such a program path (measured under Wine: error 2 from 260 characters on, 259 still starts),
// yet the system runs the program from there when it is started by the NT path of its image:
// this is how a test puts a host process in a folder deep enough for its own path to be cut.
#pragma once

#include <windows.h>

#include <string>

namespace test_support {

// As CreateProcessW(program, command, ..., inherit_handles, flags, environment, folder,
// startup, info), through RtlCreateUserProcess with the image's NT path. Honours the standard
// handles of startup (STARTF_USESTDHANDLES), a Unicode environment block (null: the test's
// own), the current folder (null: the test's own) and CREATE_SUSPENDED; other flags and
// startup fields are ignored. False when the process cannot be made.
//
// Under Wine, where the tests run, the process is a whole Windows process. On Windows a
// process made this way is not registered with the Windows subsystem, so this serves there
// only for programs that need nothing of it.
bool create_process_by_nt_path(const std::wstring& program, std::wstring& command,
                               bool inherit_handles, DWORD flags, wchar_t* environment,
                               const wchar_t* folder, const STARTUPINFOW& startup,
                               PROCESS_INFORMATION& info);

}  // namespace test_support

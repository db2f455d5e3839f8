// A testbed library's record of its own life, for the tests of how the plug-in ends: one line
// per event, appended to "<folder>\<library>.txt", where the environment variable
// TESTBED_LIBRARY_RECORD names the folder (nothing is written while it is unset). Each line is
// its own open, write and close, so the record survives however the process ends. Lines:
//   attach
//   detach free                   FreeLibrary unloaded the library
//   detach exit                   the process ended with the library loaded
//   <operation> hold              a hold switch keeps a caller inside the operation
//   <operation> after_detach=yes  a call reached the library after its detach, when its runtime
//                                 and its objects were already gone
// Linked into each library on its own: every library keeps its own name and its own detach.
#pragma once

namespace library_record {

// From the library's DllMain, at DLL_PROCESS_ATTACH; library names its record file.
void NoteAttach(const wchar_t* library) noexcept;
// From the library's DllMain, at DLL_PROCESS_DETACH, with its reserved argument.
void NoteDetach(const void* reserved) noexcept;
// At the head of each operation the library serves: recorded only after the detach.
void NoteCall(const char* operation) noexcept;
// Before a hold switch keeps the caller.
void NoteHold(const char* operation) noexcept;

}  // namespace library_record

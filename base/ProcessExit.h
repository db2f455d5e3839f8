// Whether the process is ending with this module still loaded.
//
// At process exit the system first ends every other thread, then sends DLL_PROCESS_DETACH to
// the libraries in reverse order of loading, each with a non-NULL reserved argument; the
// runtime runs a library's exit list (its static destructors and atexit functions) after its
// DllMain has seen that detach. So when this module's exit list runs, every library it loaded
// itself has had its detach already: its runtime and its objects are gone and its threads with
// them. Teardown asks here and then calls into no other library: the process's end takes back
// whatever such a call would have released. At FreeLibrary (reserved NULL) the libraries this
// module loaded are still whole, and teardown runs in full.
//
// The answer belongs to the module whose DllMain calls NoteDetach: each module links its own
// copy of base.
#pragma once

namespace process_exit {

// Called by the module's DllMain at DLL_PROCESS_DETACH with its reserved argument.
void NoteDetach(const void* pReserved) noexcept;

// True once that detach came at process exit.
bool IsExiting() noexcept;

}  // namespace process_exit

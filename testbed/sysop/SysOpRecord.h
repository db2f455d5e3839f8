// The testbed proxy's record of calls: one UTF-8 line per event, appended to the file named
// by the environment variable DURIDODA_TESTBED_RECORD (nothing is written when it is unset).
// The variable is read at every event, so a test may point it at a new file at any time. Each
// line is its own open, write and close, so the record survives however the process ends.
// The library's DLL_PROCESS_DETACH is the line "detach free" (FreeLibrary) or "detach exit"
// (the process ends with the library loaded); every line recorded after it ends with
// " after_detach=yes": a call that reached the library when its runtime was already gone.
#pragma once

// How long a hold switch keeps the calling thread: past the end of any test's process.
constexpr unsigned long kHoldMs = 120000;

// printf-style narrow format; "%ls" takes a wide string.
void RecordEvent(const char* format, ...);

// True when the environment variable DURIDODA_TESTBED_FAIL holds the word, alone or as
// "word=value". The variable is a comma-separated list, read at each event:
//   attach        DllMain refuses the process attach (the load fails)
//   create        KSCreateSysOperationFunc2 answers 0
//   null          KSCreateSysOperationFunc2 answers 1 and stores a null object
//   init          Init answers 0x80004005
//   loaddriver    LoadDriver answers 0x80070002 with error code 2
//   hold-open     OpenKey records "OpenKey hold" and keeps its thread for kHoldMs before it
//                 opens: a decision still running inside the proxy when the process ends
// and words that raise the structured exception EXCEPTION_ACCESS_VIOLATION (0xC0000005) at one
// place, after recording "<event> raise" and before doing anything else there: raise-attach
// (DllMain, process attach: "attach raise"), raise-create (KSCreateSysOperationFunc2: "create
// raise"), raise-init, raise-loaddriver, raise-open (OpenKey), raise-query (QueryValue),
// raise-close (CloseKey), raise-unloaddriver, raise-uninit, raise-release (Release, which then
// leaves the object alive). A raise word may name the code to raise instead of the access
// violation: "raise-open=0x40010006" (decimal or 0x hexadecimal). Under Wine 8.0 the loader
// catches the raise in DllMain itself: LoadLibrary answers NULL with error 998 after a "detach
// free".
bool FailSwitchSet(const char* word);

// When the word is set: records "<event> raise" and raises the code it names (the access
// violation when it names none).
void RaiseIfSwitchSet(const char* word, const char* event);

// When the word is set: records "<event> hold" and keeps the calling thread for kHoldMs.
void HoldIfSwitchSet(const char* word, const char* event);

// Finding and loading the suite's common library "VXCommon.dll", and looking up its exports.
//
// The library is searched for once per process (again after a failed load), loaded and kept
// loaded for the life of the process.
#pragma once

#include <windows.h>

#include <string>

// The address of the library's export `pszName`, or null when the library cannot be loaded or
// has no such export (both are logged). Loads the library on the first call that finds none
// loaded; safe from any thread.
FARPROC GetCommonLibProc(const char* pszName);

// Fills wszPath (MAX_PATH characters) with the library's path: the suite folder joined with
// "VXCommon.dll", or the bare name when no folder was found. Given no buffer, does nothing.
void BuildCommonLibPath(wchar_t* wszPath);

// The suite folder, by the first step that finds it: the host executable's folder, the
// plug-in's folder or one of its parents, "InstallDir" of the suite's registry key, the folder
// of a running suite process. False with strFolder empty when no step finds it, and when the
// folder cannot be allocated.
bool FindSuiteFolder(std::wstring& strFolder);

// The folder of the first running "VexaMgr.exe", "VexaTray.exe" or "VexaRTP.exe", in the
// system's process-list order, with one trailing backslash. False with strFolder untouched, also
// when the folder cannot be allocated.
bool FindSuiteFolderFromProcesses(std::wstring& strFolder);

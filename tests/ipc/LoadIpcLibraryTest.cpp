// Where the loader finds "VXIpc.dll", and when Create lets it go again. Each case runs in a
// copy of this test program in a folder of its own, so that the folder holds exactly the
// library the case needs and the process has loaded nothing yet.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ipc/IpcTestSupport.h"
#include "ipc/LoadIpcLibrary.h"
#include "ipc/VXIpcPipe.h"
#include "tests/support/child_process.h"
#include "tests/support/loader_path_record.h"
#include "tests/support/program_folder.h"
#include "tests/support/temp_folder.h"

namespace {


std::wstring Env(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableW(name, value, MAX_PATH);
  return length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  return std::wstring(path, length);
}

bool IpcLibraryLoaded() { return ::GetModuleHandleW(L"VXIpc.dll") != nullptr; }

// A row of a table whose child case takes one text.
struct TextRow {
  const char* name;
  const wchar_t* text;
};

// Runs this program's child case in a copy of it in `folder`, from the current folder
// `current`; answers its exit code and output.
struct CaseRun {
  long code;
  std::string output;
};
CaseRun RunCaseIn(const test_support::temp_folder& folder, const std::wstring& current,
                  std::vector<std::wstring> environment) {
  wchar_t self[MAX_PATH] = {};
  const DWORD selfLength = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring selfPath(self, selfLength);
  const std::wstring child = folder / selfPath.substr(selfPath.rfind(L'\\') + 1);
  if (!::CopyFileW(selfPath.c_str(), child.c_str(), FALSE)) return {-1, "no copy"};
  test_support::child_options options(test_support::child_output::collected);
  options.folder = current;
  options.environment = std::move(environment);
  options.ends_with_test = true;
  test_support::child_process process;
  if (!process.start(child, L"--gtest_filter=LoaderChild.Case --gtest_color=no", options))
    return {-1, "not started"};
  const long code = process.wait(60000);
  return {code, process.output()};
}

// The child's side: one case, named by IPC_LOADER_CASE.
TEST(LoaderChild, Case) {
  const std::wstring name = Env(L"IPC_LOADER_CASE");
  if (name.empty()) GTEST_SKIP() << "runs only as a child of LoadIpcLibrary.FindsTheLibrary";
  ASSERT_FALSE(IpcLibraryLoaded());

  if (name == L"exe-folder") {
    win::unique_hmodule library(IPC::LoadIpcLibrary());
    ASSERT_TRUE(library);
    EXPECT_EQ(ModulePath(library.get()), test_support::program_folder() + L"VXIpc.dll");
  } else if (name == L"preloaded") {
    const std::wstring elsewhere = Env(L"IPC_PRELOAD");
    win::unique_hmodule preloaded(::LoadLibraryW(elsewhere.c_str()));
    ASSERT_TRUE(preloaded);
    win::unique_hmodule found(IPC::LoadIpcLibrary());
    EXPECT_EQ(found.get(), preloaded.get());
    EXPECT_EQ(ModulePath(found.get()), elsewhere);
    // The lookup took a reference of its own: dropping the first leaves the library loaded.
    preloaded.reset();
    EXPECT_TRUE(IpcLibraryLoaded());
    found.reset();
    EXPECT_FALSE(IpcLibraryLoaded());
  } else if (name == L"absent") {
    EXPECT_EQ(IPC::LoadIpcLibrary(), nullptr);
    IPC::CVXIpcPipe pipe;
    EXPECT_FALSE(pipe.Create());
  } else if (name == L"unloaded-again") {
    IPC::CVXIpcPipe pipe;
    EXPECT_FALSE(pipe.Create());
    EXPECT_FALSE(IpcLibraryLoaded());
  } else if (name == L"no-folder") {
    test_support::rewrite_loader_path(nullptr, Env(L"IPC_HOST_PATH"));
    wchar_t named[MAX_PATH] = {};
    ASSERT_EQ(std::wstring(named, ::GetModuleFileNameW(nullptr, named, MAX_PATH)),
              Env(L"IPC_HOST_PATH"));
    EXPECT_EQ(IPC::LoadIpcLibrary(), nullptr);
    IPC::CVXIpcPipe pipe;
    EXPECT_FALSE(pipe.Create());
    // The copy planted in the current folder was not loaded, nor any other.
    EXPECT_FALSE(IpcLibraryLoaded());
  } else if (name == L"one-reference") {
    const int creates = _wtoi(Env(L"IPC_CREATES").c_str());
    for (int i = 0; i < creates; ++i) {
      IPC::CVXIpcPipe pipe;
      EXPECT_FALSE(pipe.Create());  // a manager, but no pipe
    }
    // The references the process holds: unloads until the library is gone.
    int frees = 0;
    for (HMODULE library; frees <= creates && (library = ::GetModuleHandleW(L"VXIpc.dll"));
         ++frees)
      ::FreeLibrary(library);
    EXPECT_EQ(frees, 1);
  } else if (name == L"stays-loaded") {
    IPC::CVXIpcPipe pipe;
    EXPECT_FALSE(pipe.Create());
    EXPECT_TRUE(IpcLibraryLoaded());
    EXPECT_FALSE(pipe.Create());  // finds it loaded
    EXPECT_TRUE(IpcLibraryLoaded());
  } else {
    FAIL() << "unknown case";
  }
}

TEST(LoadIpcLibrary, FindsTheLibraryLoadedOrInTheExecutablesFolder) {
  struct Row {
    const char* name;
    const wchar_t* childCase;
    const wchar_t* libraryBeside;  // copied into the child's folder: a file of bin, or none
    const wchar_t* switches;       // VXIPC_TEST_SWITCHES of the child
  };
  const Row rows[] = {
      {"the executable's folder", L"exe-folder", L"VXIpc.dll", L""},
      {"already loaded from another folder wins", L"preloaded", L"VXIpc.dll", L""},
      {"no library", L"absent", nullptr, L""},
      {"no GetVXIpcManager export: unloaded again", L"unloaded-again",
       L"vxipc_noexport\\VXIpc.dll", L""},
      {"no manager: unloaded again", L"unloaded-again", L"VXIpc.dll", L"nullmanager"},
      {"a manager was given: stays loaded though CreatePipe fails", L"stays-loaded",
       L"VXIpc.dll", L"createpipe=1"},
  };
  wchar_t self[MAX_PATH] = {};
  const DWORD selfLength = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring selfPath(self, selfLength);
  const std::wstring selfName = selfPath.substr(selfPath.rfind(L'\\') + 1);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::temp_folder folder;
    test_support::temp_folder elsewhere;
    const std::wstring child = folder / selfName;
    ASSERT_TRUE(::CopyFileW(selfPath.c_str(), child.c_str(), FALSE));
    if (row.libraryBeside) {
      ASSERT_TRUE(::CopyFileW((test_support::program_folder() + row.libraryBeside).c_str(),
                              (folder / L"VXIpc.dll").c_str(), FALSE));
    }
    const std::wstring preload = elsewhere / L"VXIpc.dll";
    ASSERT_TRUE(::CopyFileW((test_support::program_folder() + L"VXIpc.dll").c_str(), preload.c_str(), FALSE));

    const int code = ipc_test::RunChild(
        child, L"--gtest_filter=LoaderChild.Case --gtest_color=no",
        {std::wstring(L"IPC_LOADER_CASE=") + row.childCase, L"IPC_PRELOAD=" + preload,
         std::wstring(L"VXIPC_TEST_SWITCHES=") + row.switches,
         L"VXIPC_PIPE_PATH=\\\\.\\pipe\\" + ipc_test::UniqueName(L"vexamgr-absent")});
    EXPECT_EQ(code, 0);
  }
}

// A host whose path names no rooted folder: the bare name would be searched for, and a
// relative or device folder found, against the current folder, where a stranger planted a copy.
// Nothing may be loaded. "<current>" stands for the current folder's path.
TEST(LoadIpcLibrary, AHostPathWithoutAFolderLoadsNothing) {
  const TextRow rows[] = {
      {"a file name alone", L"hipshost.exe"},
      {"a drive and a file name", L"C:hipshost.exe"},
      {"its only backslash first", L"\\hipshost.exe"},
      {"relative to the current folder", L".\\hipshost.exe"},
      {"a device path to the current folder", L"\\\\?\\<current>\\hipshost.exe"},
      {"no path at all", L""},
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::temp_folder folder;
    test_support::temp_folder current;
    ASSERT_TRUE(::CopyFileW((test_support::program_folder() + L"VXIpc.dll").c_str(),
                            (current / L"VXIpc.dll").c_str(), FALSE));
    std::wstring hostPath = row.text;
    if (const std::size_t at = hostPath.find(L"<current>"); at != std::wstring::npos) {
      std::wstring currentPath = current.path();
      while (!currentPath.empty() && currentPath.back() == L'\\') currentPath.pop_back();
      hostPath.replace(at, 9, currentPath);
    }
    const CaseRun run = RunCaseIn(folder, current.path(),
                                  {L"IPC_LOADER_CASE=no-folder", L"IPC_HOST_PATH=" + hostPath});
    EXPECT_EQ(run.code, 0) << run.output;
  }
}

// However many requests the process makes, it keeps one reference on the library that handed
// out a manager: one unload ends it.
TEST(LoadIpcLibrary, OneReferenceForTheProcessHoweverManyRequests) {
  const TextRow rows[] = {  // the number of requests
      {"one request", L"1"},
      {"50 requests", L"50"},
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::temp_folder folder;
    ASSERT_TRUE(::CopyFileW((test_support::program_folder() + L"VXIpc.dll").c_str(),
                            (folder / L"VXIpc.dll").c_str(), FALSE));
    const CaseRun run = RunCaseIn(folder, folder.path(),
                                  {L"IPC_LOADER_CASE=one-reference",
                                   std::wstring(L"IPC_CREATES=") + row.text,
                                   L"VXIPC_TEST_SWITCHES=createpipe=1"});
    EXPECT_EQ(run.code, 0) << run.output;
  }
}

}  // namespace

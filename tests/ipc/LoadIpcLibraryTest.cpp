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

namespace {

using ipc_test::ExeFolder;
using ipc_test::TempFolder;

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

// The child's side: one case, named by IPC_LOADER_CASE.
TEST(LoaderChild, Case) {
  const std::wstring name = Env(L"IPC_LOADER_CASE");
  if (name.empty()) GTEST_SKIP() << "runs only as a child of LoadIpcLibrary.FindsTheLibrary";
  ASSERT_FALSE(IpcLibraryLoaded());

  if (name == L"exe-folder") {
    win::unique_hmodule library(IPC::LoadIpcLibrary());
    ASSERT_TRUE(library);
    EXPECT_EQ(ModulePath(library.get()), ExeFolder() + L"VXIpc.dll");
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
    TempFolder folder;
    TempFolder elsewhere;
    const std::wstring child = folder.path() + selfName;
    ASSERT_TRUE(::CopyFileW(selfPath.c_str(), child.c_str(), FALSE));
    if (row.libraryBeside) {
      ASSERT_TRUE(::CopyFileW((ExeFolder() + row.libraryBeside).c_str(),
                              (folder.path() + L"VXIpc.dll").c_str(), FALSE));
    }
    const std::wstring preload = elsewhere.path() + L"VXIpc.dll";
    ASSERT_TRUE(::CopyFileW((ExeFolder() + L"VXIpc.dll").c_str(), preload.c_str(), FALSE));

    const int code = ipc_test::RunChild(
        child, L"--gtest_filter=LoaderChild.Case --gtest_color=no",
        {std::wstring(L"IPC_LOADER_CASE=") + row.childCase, L"IPC_PRELOAD=" + preload,
         std::wstring(L"VXIPC_TEST_SWITCHES=") + row.switches,
         L"VXIPC_PIPE_PATH=\\\\.\\pipe\\" + ipc_test::UniqueName(L"vexamgr-absent")});
    EXPECT_EQ(code, 0);
  }
}

}  // namespace

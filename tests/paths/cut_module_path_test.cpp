// Every folder the plug-in takes from a module path, with that path at and past MAX_PATH: the
// host executable's (the IPC library, the proxy, the suite library's first step), the
// plug-in's own (its second step) and a running suite process's (its last step).
//
// Under Wine, GetModuleFileNameW with a buffer of 260 units keeps the path's first 260
// characters, without a terminator, and answers 260 (measured; Windows keeps 259 and a
// terminator). A loader that used that text would look in the folder it names: for a path
// whose 260th character lies inside a folder name (or right before its backslash), the
// parent of the module's folder. Each row plants the suite's three libraries either in that
// parent or beside the module, runs a stand-in host that loads them as the plug-in does, and
// reads where each was loaded from in the host's module list. A host path that names no
// folder at all gives no folder either: the libraries planted in the current folder, which the
// bare names' search would reach, must stay out.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "tests/suite_settings/support/InstallDirOverride.h"
#include "tests/suite_settings/support/SuiteProcessRun.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/program_folder.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr wchar_t kHostName[] = L"cut_path_host.exe";
constexpr wchar_t kPluginName[] = L"cut_path_plugin.dll";
constexpr wchar_t kSuiteProcessName[] = L"VexaMgr.exe";
constexpr const wchar_t* kLibraries[] = {L"VXIpc.dll", L"DURidOdaDoruz.dll", L"VXCommon.dll"};
// What GetModuleFileNameW keeps of a longer path in a buffer of MAX_PATH units, under Wine.
constexpr std::size_t kKeptOfCutPath = 260;

// The module whose path the row makes long.
enum class Subject { host, plugin, suite_process };
// Where the 260 characters kept of the module's path end.
enum class Cut {
  nothing,        // the path fits (or, at 260, fills the buffer exactly)
  file_name,      // inside the file name: the text still names the module's folder
  folder_name,    // inside the folder's last name or right at its end: it names the parent
};
// A folder of the row's layout; for a loaded library, where it came from.
enum class Place { none, beside, parent };
// What the suite library's locator built: the library beside the module or in the parent, the
// bare name "VXCommon.dll" when no step found a folder, or nothing when the folder found leaves
// no room for the name.
enum class Built { beside, parent, bare_name, nothing };

const wchar_t* FileNameOf(Subject subject) {
  switch (subject) {
    case Subject::host: return kHostName;
    case Subject::plugin: return kPluginName;
    case Subject::suite_process: return kSuiteProcessName;
  }
  return L"";
}

// path()\relative under base whose full path is exactly `length` characters, its last name
// `last` characters long; names of up to 100 characters make up the rest. Empty when the
// lengths cannot be met.
std::wstring FolderOfLength(const std::wstring& base, std::size_t length, std::size_t last) {
  if (length < base.size() + 1 + last) return {};
  std::size_t rest = length - base.size() - 1 - last;
  std::wstring folder = base;
  for (wchar_t letter = L'a'; rest > 0; ++letter) {
    std::size_t name = rest - 1 > 100 ? 100 : rest - 1;
    if (rest - 1 - name == 1) --name;  // leave at least two for the next backslash and name
    if (name == 0) return {};
    folder += L'\\' + std::wstring(name, letter);
    rest -= 1 + name;
  }
  folder += L'\\' + std::wstring(last, L'z');
  return folder;
}

std::wstring ParentOf(const std::wstring& folder) {
  return folder.substr(0, folder.rfind(L'\\'));
}

// The host's lines, by their first word.
std::map<std::wstring, std::wstring> Lines(const std::string& output) {
  std::map<std::wstring, std::wstring> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t space = line.find(' ');
    const std::wstring wide(line.begin(), line.end());
    lines[wide.substr(0, space)] = space == std::string::npos ? L"" : wide.substr(space + 1);
  }
  return lines;
}

TEST(CutModulePath, NoLibraryIsLoadedFromTheFolderACutPathNames) {
  struct Row {
    const char* name;
    Subject subject;
    std::size_t length;      // of the module's path
    std::size_t lastFolder;  // of the last name of its folder
    Cut cut;
    Place plant;             // where the three libraries are copied
    Place ipc, proxy, common;
    Built built;
  };
  using S = Subject;
  using C = Cut;
  using P = Place;
  using B = Built;
  const Row rows[] = {
      // The host's folder: the IPC library and the proxy beside the executable, and the suite
      // library's first step. That step keeps its rule of MAX_PATH characters: a host path
      // of 260 or more is skipped, and the bare name then finds the library in the
      // application's folder through the loader's safe search.
      {"host 259: fits; parent", S::host, 259, 40, C::nothing, P::parent,
       P::none, P::none, P::none, B::bare_name},
      {"host 259: fits; beside", S::host, 259, 40, C::nothing, P::beside,
       P::beside, P::beside, P::beside, B::beside},
      {"host 260: fills the buffer; parent", S::host, 260, 40, C::nothing, P::parent,
       P::none, P::none, P::none, B::bare_name},
      {"host 260: fills the buffer; beside", S::host, 260, 40, C::nothing, P::beside,
       P::beside, P::beside, P::beside, B::bare_name},
      {"host 261: cut in the file name; parent", S::host, 261, 40, C::file_name, P::parent,
       P::none, P::none, P::none, B::bare_name},
      {"host 261: cut in the file name; beside", S::host, 261, 40, C::file_name, P::beside,
       P::beside, P::beside, P::beside, B::bare_name},
      {"host 278: cut at the folder's end; parent", S::host, 278, 40, C::folder_name,
       P::parent, P::none, P::none, P::none, B::bare_name},
      {"host 278: cut at the folder's end; beside", S::host, 278, 40, C::folder_name,
       P::beside, P::beside, P::beside, P::beside, B::bare_name},
      {"host 300: cut in a folder name; parent", S::host, 300, 80, C::folder_name, P::parent,
       P::none, P::none, P::none, B::bare_name},
      {"host 300: cut in a folder name; beside", S::host, 300, 80, C::folder_name, P::beside,
       P::beside, P::beside, P::beside, B::bare_name},
      // The plug-in's folder and its parents, the second step, by the same rule: a path
      // that fits is walked upwards; one of 260 or more is skipped whole.
      {"plug-in 259: its folder", S::plugin, 259, 40, C::nothing, P::beside,
       P::none, P::none, P::beside, B::beside},
      {"plug-in 259: the walk reaches the parent", S::plugin, 259, 40, C::nothing, P::parent,
       P::none, P::none, P::parent, B::parent},
      {"plug-in 280: cut at the folder's end; parent", S::plugin, 280, 40, C::folder_name,
       P::parent, P::none, P::none, P::none, B::bare_name},
      {"plug-in 300: cut in a folder name; parent", S::plugin, 300, 80, C::folder_name,
       P::parent, P::none, P::none, P::none, B::bare_name},
      {"plug-in 300: skipped though beside", S::plugin, 300, 80, C::folder_name, P::beside,
       P::none, P::none, P::none, B::bare_name},
      // A running suite process's folder, the last step: only an image path that fits names
      // one, and only a library path that fits MAX_PATH characters is loaded from it (at 259,
      // its folder, a backslash and "VXCommon.dll" make 260).
      {"suite process 258: its folder", S::suite_process, 258, 40, C::nothing, P::beside,
       P::none, P::none, P::beside, B::beside},
      {"suite process 259: the library path does not fit", S::suite_process, 259, 40,
       C::nothing, P::beside, P::none, P::none, P::none, B::nothing},
      {"suite process 300: cut in a folder name; parent", S::suite_process, 300, 80,
       C::folder_name, P::parent, P::none, P::none, P::none, B::bare_name},
      {"suite process 300: skipped though beside", S::suite_process, 300, 80, C::folder_name,
       P::beside, P::none, P::none, P::none, B::bare_name},
  };
  // "InstallDir" would be the third step: absent, in both views, for the whole test.
  suite_test::InstallDirOverride noInstallDir;
  const std::wstring bin = test_support::program_folder();

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::temp_folder root;
    const std::wstring name = FileNameOf(row.subject);
    const std::wstring folder =
        FolderOfLength(root / L"m", row.length - 1 - name.size(), row.lastFolder);
    ASSERT_FALSE(folder.empty());
    const std::wstring parent = ParentOf(folder);
    const std::wstring module = folder + L"\\" + name;
    ASSERT_EQ(module.size(), row.length);
    ASSERT_TRUE(test_support::make_folders(folder));
    // Where the kept characters end, as the row says.
    const std::size_t keptFolder = module.substr(0, kKeptOfCutPath).rfind(L'\\');
    switch (row.cut) {
      case Cut::nothing: ASSERT_LE(module.size(), kKeptOfCutPath); break;
      case Cut::file_name: ASSERT_EQ(keptFolder, folder.size()); break;
      case Cut::folder_name: ASSERT_EQ(keptFolder, parent.size()); break;
    }

    const std::wstring host =
        row.subject == Subject::host ? module : root / (std::wstring(L"h\\") + kHostName);
    const std::wstring plugin =
        row.subject == Subject::plugin ? module : root / (std::wstring(L"p\\") + kPluginName);
    ASSERT_TRUE(test_support::copy_into(bin + kHostName, host));
    ASSERT_TRUE(test_support::copy_into(bin + kPluginName, plugin));
    std::unique_ptr<suite_test::SuiteProcessRun> suiteProcess;
    if (row.subject == Subject::suite_process) {
      ASSERT_TRUE(test_support::copy_into(bin + L"suiteprocs\\" + kSuiteProcessName, module));
      suiteProcess = std::make_unique<suite_test::SuiteProcessRun>(module);
      ASSERT_TRUE(suiteProcess->started());
    }
    const std::wstring planted = row.plant == Place::beside ? folder : parent;
    for (const wchar_t* library : kLibraries)
      ASSERT_TRUE(test_support::copy_into(bin + library, planted + L"\\" + library));

    test_support::child_process run;
    test_support::child_options options{test_support::child_output::collected};
    options.folder = root.path();
    ASSERT_TRUE(run.start(host, L"\"" + plugin + L"\"", options));
    ASSERT_EQ(run.wait(60000), 0) << run.output();
    std::map<std::wstring, std::wstring> lines = Lines(run.output());

    // The long module really runs from its long path.
    if (row.subject == Subject::host) {
      EXPECT_EQ(lines[L"host"], std::to_wstring(row.length));
    } else if (row.subject == Subject::plugin) {
      EXPECT_EQ(lines[L"plugin"], std::to_wstring(row.length));
    }
    const auto from = [&](Place place, const wchar_t* library) -> std::wstring {
      if (place == Place::none) return L"none";
      return (place == Place::beside ? folder : parent) + L"\\" + library;
    };
    EXPECT_EQ(lines[L"VXIpc.dll"], from(row.ipc, L"VXIpc.dll"));
    EXPECT_EQ(lines[L"DURidOdaDoruz.dll"], from(row.proxy, L"DURidOdaDoruz.dll"));
    EXPECT_EQ(lines[L"VXCommon.dll"], from(row.common, L"VXCommon.dll"));
    const std::wstring built = row.built == Built::bare_name ? L"VXCommon.dll"
                               : row.built == Built::nothing  ? L""
                               : from(row.built == Built::beside ? Place::beside : Place::parent,
                                      L"VXCommon.dll");
    EXPECT_EQ(lines[L"common-path"], built);
  }
}

TEST(CutModulePath, AHostPathThatNamesNoFolderLoadsNothingFromTheCurrentFolder) {
  struct Row {
    const char* name;
    const wchar_t* hostPath;  // what the host's executable is named
  };
  const Row rows[] = {
      {"a file name alone", L"cut_path_host.exe"},
      {"a drive and a file name", L"C:cut_path_host.exe"},
      {"its only backslash first", L"\\cut_path_host.exe"},
  };
  suite_test::InstallDirOverride noInstallDir;
  const std::wstring bin = test_support::program_folder();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::temp_folder root;
    const std::wstring host = root / (std::wstring(L"h\\") + kHostName);
    const std::wstring plugin = root / (std::wstring(L"p\\") + kPluginName);
    ASSERT_TRUE(test_support::copy_into(bin + kHostName, host));
    ASSERT_TRUE(test_support::copy_into(bin + kPluginName, plugin));
    const std::wstring current = root / L"current";
    for (const wchar_t* library : kLibraries)
      ASSERT_TRUE(test_support::copy_into(bin + library, current + L"\\" + library));

    test_support::child_process run;
    test_support::child_options options{test_support::child_output::collected};
    options.folder = current;
    options.environment = {std::wstring(L"CUT_PATH_HOST_NAME=") + row.hostPath};
    ASSERT_TRUE(run.start(host, L"\"" + plugin + L"\"", options));
    ASSERT_EQ(run.wait(60000), 0) << run.output();
    std::map<std::wstring, std::wstring> lines = Lines(run.output());
    EXPECT_EQ(lines[L"host"], std::to_wstring(std::wstring(row.hostPath).size()));
    for (const wchar_t* library : kLibraries) EXPECT_EQ(lines[library], L"none") << run.output();
    // The suite library's search found no folder: its bare name, through the safe search.
    EXPECT_EQ(lines[L"common-path"], L"VXCommon.dll");
  }
}

}  // namespace

#include "testbed/cli/CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "base/UniqueResource.h"

namespace testbed_cli {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(length > 0 ? length : 0, L'\0');
  if (length > 0)
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0],
                          length);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string narrow(length > 0 ? length : 0, '\0');
  if (length > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &narrow[0],
                          length, nullptr, nullptr);
  return narrow;
}

std::vector<std::string> Arguments() {
  std::vector<std::string> out;
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return out;
  const win::unique_hlocal block(argv);
  for (int i = 0; i < argc; ++i) out.push_back(Utf8(argv[i]));
  return out;
}

CLI::Validator WholeNumber(unsigned long least, unsigned long most, const std::string& what) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const bool digits = !text.empty() && text.size() <= 10 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        const unsigned long long n = digits ? std::stoull(text) : 0;
        if (digits && n >= least && n <= most) return "";
        return "needs " + what + ", " + std::to_string(least) + " to " + std::to_string(most) +
               ", not \"" + text + "\"";
      },
      "N");
}

CLI::Validator ExistingFolder() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const DWORD attributes = ::GetFileAttributesW(Wide(text).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
          return "";
        return "names no folder: \"" + text + "\"";
      },
      "DIR");
}

void Configure(CLI::App& app) {
  app.allow_windows_style_options(false);
  auto formatter = std::make_shared<CLI::Formatter>();
  formatter->column_width(30);
  app.formatter(formatter);
}

int Parse(CLI::App& app, int usageStatus) {
  const std::vector<std::string> args = Arguments();
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    const std::string usage = app.help();
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    std::fflush(stdout);
    return 0;
  } catch (const CLI::ParseError& e) {
    // CLI11 checks what is required before it refuses what it does not know, so a mistyped
    // option with an argument missing would be answered "... is required" only. Every
    // argument read before the error that no option took is named first.
    std::string message = e.what();
    const std::vector<std::string> unknown = app.remaining();
    if (!app.get_allow_extras() && !unknown.empty() && !dynamic_cast<const CLI::ExtrasError*>(&e))
      message = CLI::ExtrasError(unknown).what();
    std::fprintf(stderr, "%s: %s\nRun %s --help for the usage.\n", app.get_name().c_str(),
                 message.c_str(), app.get_name().c_str());
    std::fflush(stderr);
    return usageStatus;
  }
  return -1;
}

}  // namespace testbed_cli

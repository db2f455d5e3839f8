// The command line of a testbed program, parsed with CLI11: the arguments as UTF-8 (CLI11
// reads narrow text; Windows hands them out wide), --help answered with the usage on standard
// output, and a bad option or value refused on standard error with CLI11's message, which
// names it; an unknown option is named whatever else is wrong or missing.
//
//   CLI::App app{"ring_writer: writes numbered lines into the viewer's ring", "ring_writer"};
//   app.add_option("--lines", lines, "lines to write")->check(CLI::NonNegativeNumber);
//   if (int status = testbed_cli::Parse(app, 2); status >= 0) return status;
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace testbed_cli {

// The process's own command line, program name first, each argument as UTF-8.
std::vector<std::string> Arguments();

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// Parses the process's command line into app. Answers -1 when the program goes on; 0 after
// printing the usage for --help; usageStatus after printing "<name>: <message>" and a hint
// to standard error.
int Parse(CLI::App& app, int usageStatus);

// A whole number in decimal digits (no sign, blank or base prefix), least to most; what names
// it in the refusal: WholeNumber(1, 60000, "a whole number of milliseconds") refuses "abc" with
// 'needs a whole number of milliseconds, 1 to 60000, not "abc"'.
CLI::Validator WholeNumber(unsigned long least, unsigned long most, const std::string& what);

// A folder that exists: 'names no folder: "X"' otherwise.
CLI::Validator ExistingFolder();

// The house settings: options start with "-" only (a path such as /work/x is an argument,
// not a Windows-style option), and the help has room for the long option names.
void Configure(CLI::App& app);

}  // namespace testbed_cli

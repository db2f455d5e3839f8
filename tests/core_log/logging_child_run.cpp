#include "tests/core_log/logging_child_run.h"

#include "tests/support/child_process.h"
#include "tests/support/program_folder.h"

namespace test_support {

child_result run_logging_child(const std::wstring& arguments) {
  child_process child;
  child_result result;
  if (!child.start(program_folder() + L"logging_child.exe", arguments,
                   {child_output::collected}))
    return result;
  const long code = child.wait(60000);
  if (code != -1) result.exit_code = static_cast<unsigned long>(code);
  result.output = child.output();
  return result;
}

}  // namespace test_support

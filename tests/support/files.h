// Files and folders for tests: made, copied, read and removed in one call each.
#pragma once

#include <string>
#include <vector>

#include "base/UniqueResource.h"

namespace test_support {

// Removes a file or a folder tree; missing is fine.
void remove_tree(const std::wstring& path);
// Creates every missing folder of path; true when it is a folder afterwards.
bool make_folders(const std::wstring& path);
// Copies a file over any old one, creating the destination's folder first.
bool copy_into(const std::wstring& from, const std::wstring& to);
// The whole content of a file, or an empty string when it cannot be read.
std::string read_file(const std::wstring& path);
bool path_exists(const std::wstring& path);
// The file's lines without their line ends; none when it cannot be read.
std::vector<std::string> read_lines(const std::wstring& path);
// The file's size in bytes; 0 when it cannot be read.
unsigned long long file_size(const std::wstring& path);

// Reads a file line by line, for files too large to hold twice. The file stays open for
// writing by others.
class line_reader {
 public:
  explicit line_reader(const std::wstring& path);
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;

  // The next line without its line end; false at the end of the file.
  bool next(std::string& line);

 private:
  win::unique_hfile file_;
  std::string buffer_;
  std::size_t at_ = 0;  // the first byte of buffer_ not yet handed out
};

}  // namespace test_support

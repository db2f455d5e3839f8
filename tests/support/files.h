// Files and folders for tests: made, copied, read and removed in one call each.
#pragma once

#include <string>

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

}  // namespace test_support

// A fresh folder under %TEMP% for one test, removed with everything in it when the object goes.
#pragma once

#include <string>

#include "tests/support/files.h"

namespace test_support {

class temp_folder {
 public:
  temp_folder();  // throws std::runtime_error when no folder can be made
  // Removes the tree, retrying for up to a second: a child that has just ended may still hold
  // a file it loaded from here for a moment.
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  const std::wstring& path() const { return path_; }  // no trailing backslash
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }
  // Creates path()\relative (and its parents) and answers its full path.
  std::wstring make_folder(const std::wstring& relative) const;

 private:
  std::wstring path_;
};

}  // namespace test_support

#include "tests/support/files.h"

#include <windows.h>

#include <sstream>

namespace test_support {
namespace {

win::unique_hfile open_for_reading(const std::wstring& path) {
  return win::unique_hfile(::CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
}

}  // namespace

void remove_tree(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
    return;
  }
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") remove_tree(path + L"\\" + name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(path.c_str());
}

bool make_folders(const std::wstring& path) {
  for (std::size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\') ::CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  }
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool copy_into(const std::wstring& from, const std::wstring& to) {
  make_folders(to.substr(0, to.find_last_of(L'\\')));
  return ::CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

std::string read_file(const std::wstring& path) {
  const win::unique_hfile file = open_for_reading(path);
  if (!file) return {};
  std::string content;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    content.append(buffer, got);
  }
  return content;
}

bool path_exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> read_lines(const std::wstring& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

unsigned long long file_size(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

line_reader::line_reader(const std::wstring& path) : file_(open_for_reading(path)) {}

bool line_reader::next(std::string& line) {
  line.clear();
  for (;;) {
    if (at_ == buffer_.size()) {
      buffer_.resize(65536);
      DWORD got = 0;
      if (!file_ || !::ReadFile(file_.get(), &buffer_[0], static_cast<DWORD>(buffer_.size()),
                                &got, nullptr))
        got = 0;
      buffer_.resize(got);
      at_ = 0;
      if (got == 0) break;
    }
    const std::size_t end = buffer_.find('\n', at_);
    if (end != std::string::npos) {
      line.append(buffer_, at_, end + 1 - at_);
      at_ = end + 1;
      break;
    }
    line.append(buffer_, at_, std::string::npos);
    at_ = buffer_.size();
  }
  if (line.empty()) return false;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return true;
}

}  // namespace test_support

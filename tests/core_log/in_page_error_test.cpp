// The control block's backing storage failing under the library: the block's mapping is a
// section of a file, and the file is cut short while the section keeps its size, so the pages
// past the file's new end are gone, as on a medium that goes away.
//
// The system refuses to change the size of a file that a section maps (SetEndOfFile answers
// ERROR_USER_MAPPED_FILE, on Windows and on Wine alike). Under Wine the file is a host file
// mapped into the process, so the test cuts it through the host's own truncate call, behind
// Wine's back. Wine differs from Windows in what the fault on the missing page raises: an
// access violation (c0000005) where Windows raises EXCEPTION_IN_PAGE_ERROR. The test therefore
// turns, while the library works, each access violation on a mapped view other than its own
// into the in-page error Windows raises for it (same access kind and data address, the device's
// error as the third parameter) before any frame handler sees it: the fault is real, on the
// library's own view, and the library's guard meets the code Windows gives it. Where no host
// call exists (Windows itself) the test is skipped; the guard is also tested with raised
// faults in view_fault_guard_test.cpp, and with the other faults of a view in
// block_memory_test.cpp.
#include "core_log/log_control_block.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "core_log/log.h"
#include "core_log/portable/control_block_layout.h"
#include "core_log/portable/ring_cipher.h"

namespace core_log {
namespace {

constexpr DWORD kPage = 4096;
constexpr DWORD kBlockSize = 3 * kPage;
constexpr std::uint32_t kCapacity = kBlockSize - control_block::record_area_offset;

// The viewer's block and wrap event, the block kept in a file of this test's own.
class file_backed_block {
 public:
  file_backed_block() {
    wchar_t folder[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, folder);
    wchar_t name[MAX_PATH] = {};
    ::GetTempFileNameW(folder, L"cbk", 0, name);
    path_ = name;
    file_.reset(::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY, nullptr));
    EXPECT_TRUE(file_) << ::GetLastError();
    LARGE_INTEGER size{};
    size.QuadPart = kBlockSize;
    EXPECT_TRUE(::SetFilePointerEx(file_.get(), size, nullptr, FILE_BEGIN) &&
                ::SetEndOfFile(file_.get()));
    mapping_.reset(::CreateFileMappingW(file_.get(), nullptr, PAGE_READWRITE, 0, kBlockSize,
                                        control_block_mapping_name));
    EXPECT_TRUE(mapping_) << ::GetLastError();
    view_.reset(::MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    EXPECT_TRUE(view_);
    event_.reset(::CreateEventW(nullptr, FALSE, FALSE, control_block_event_name));
    EXPECT_TRUE(event_);
    write_header(0);
  }
  ~file_backed_block() {
    view_.reset();
    mapping_.reset();
    file_.reset();
    ::DeleteFileW(path_.c_str());
  }

  // The file's size as the host sees it, changed behind the system's back: cut short, or
  // grown back (pages that come back read as zeros). False where there is no host to ask.
  bool set_host_file_size(DWORD bytes) {
    using unix_file_name = char*(__cdecl*)(const wchar_t*);
    auto host_name = reinterpret_cast<unix_file_name>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (!host_name) return false;
    char* name = host_name(path_.c_str());
    if (!name) return false;
    // truncate(2) of the 32-bit host interface: call number 92, path, length.
    long answer = -1;
    asm volatile("int $0x80" : "=a"(answer) : "a"(92), "b"(name), "c"(bytes) : "memory");
    ::HeapFree(::GetProcessHeap(), 0, name);
    return answer == 0;
  }

  // Pages that come back after a cut read as zeros: the header is written anew.
  void write_header(std::uint32_t write_offset) {
    field(control_block::capacity_offset) = kCapacity;
    field(control_block::write_offset_offset) = write_offset;
    field(control_block::paused_offset) = 0;
    std::memcpy(base() + control_block::filter_offset, "*_*", 4);
  }

  unsigned char* base() const { return static_cast<unsigned char*>(view_.get()); }
  std::uint32_t& field(std::size_t offset) const {
    return *reinterpret_cast<std::uint32_t*>(base() + offset);
  }
  bool take_wrap_signal() const {
    return ::WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0;
  }
  std::string plain(std::size_t offset, std::size_t length) const {
    std::vector<unsigned char> out(length);
    encipher_ring_blocks(base() + control_block::record_area_offset + offset, out.data(), length,
                         shared_ring_keystream());
    return std::string(out.begin(), out.end());
  }

 private:
  std::wstring path_;
  win::unique_hfile file_;
  win::unique_handle mapping_;
  win::unique_view view_;
  win::unique_handle event_;
};

// Turns access violations on mapped views, other than the test's own, into in-page errors
// while it exists, and counts them.
class missing_page_as_in_page_error {
 public:
  explicit missing_page_as_in_page_error(const void* own_view) {
    own_view_ = own_view;
    turned_ = 0;
    handler_ = ::AddVectoredExceptionHandler(1, &turn);
    previous_filter_ = ::SetUnhandledExceptionFilter(&end_loudly);
  }
  ~missing_page_as_in_page_error() {
    ::SetUnhandledExceptionFilter(previous_filter_);
    ::RemoveVectoredExceptionHandler(handler_);
  }
  missing_page_as_in_page_error(const missing_page_as_in_page_error&) = delete;
  missing_page_as_in_page_error& operator=(const missing_page_as_in_page_error&) = delete;

  int turned() const { return turned_; }

 private:
  static LONG CALLBACK turn(EXCEPTION_POINTERS* exception) {
    EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2)
      return EXCEPTION_CONTINUE_SEARCH;
    const void* address = reinterpret_cast<const void*>(record.ExceptionInformation[1]);
    MEMORY_BASIC_INFORMATION region{};
    if (::VirtualQuery(address, &region, sizeof region) != sizeof region ||
        region.Type != MEM_MAPPED || region.AllocationBase == own_view_)
      return EXCEPTION_CONTINUE_SEARCH;
    record.ExceptionCode = EXCEPTION_IN_PAGE_ERROR;
    record.NumberParameters = 3;
    record.ExceptionInformation[2] = 0xC000009C;  // STATUS_DEVICE_DATA_ERROR
    ++turned_;
    return EXCEPTION_CONTINUE_SEARCH;
  }

  // An in-page error that nothing took would start Wine's debugger, which waits: end at once.
  static LONG CALLBACK end_loudly(EXCEPTION_POINTERS* exception) {
    std::fprintf(stderr, "unhandled exception %08lx: the library let a storage fault out\n",
                 exception->ExceptionRecord->ExceptionCode);
    std::fflush(stderr);
    ::ExitProcess(3);
  }

  static inline const void* own_view_ = nullptr;
  static inline int turned_ = 0;
  void* handler_ = nullptr;
  LPTOP_LEVEL_EXCEPTION_FILTER previous_filter_ = nullptr;
};

void write(log_control_block& block, const std::string& line) {
  std::string buffer = line + std::string(16, '\0');
  block.write_record(module_start_page_guard, "ROREVerIzaVavuro", buffer.c_str(),
                     static_cast<std::uint32_t>(line.size()));
}

TEST(InPageError, StorageFailingUnderTheBlockAbandonsTheOperation) {
  struct row {
    const char* name;
    DWORD file_size;          // what is left of the file while the library works
    bool header_readable;     // the header's page lies inside what is left
    std::uint32_t offset;     // write offset before the write
    std::uint32_t offset_after;  // after the abandoned write, when the header is readable
  };
  // A 32-byte record at the ring's last 16 bytes is cut there and wraps the ring: the signal
  // that would follow must not come when the write is abandoned.
  const row rows[] = {
      {"whole file gone", 0, false, kCapacity - 16, 0},
      {"ring's last page gone", 2 * kPage, true, kCapacity - 16, 0},
      {"every page after the header's gone", kPage, true, kPage - 1072, kPage - 1072 + 32},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    file_backed_block viewer;
    viewer.write_header(r.offset);
    if (!viewer.set_host_file_size(r.file_size)) {
      GTEST_SKIP() << "no host call to cut a mapped file with (not under Wine)";
    }
    log_control_block block;
    {
      missing_page_as_in_page_error storage_errors(viewer.base());
      EXPECT_EQ(block.is_active(), r.header_readable);
      EXPECT_EQ(storage_errors.turned(), r.header_readable ? 0 : 1);
      write(block, std::string(32, 'x'));
      EXPECT_EQ(storage_errors.turned(), r.header_readable ? 1 : 2) << "no fault came";
    }
    EXPECT_FALSE(viewer.take_wrap_signal());
    // The block is closed after the fault: the mapping opens again at once.
    EXPECT_TRUE(block.open());
    block.close();

    // The storage comes back: the next operations work.
    ASSERT_TRUE(viewer.set_host_file_size(kBlockSize));
    if (r.header_readable) {
      EXPECT_EQ(viewer.field(control_block::write_offset_offset), r.offset_after);
    }
    viewer.write_header(64);
    EXPECT_TRUE(block.is_active());
    const std::string line = "(1) 00:00:00.000 StartPageGuard_ROREVerIzaVavuro: after";
    write(block, line);
    EXPECT_EQ(viewer.field(control_block::write_offset_offset), 64u + 64u);
    EXPECT_EQ(viewer.plain(64, 64), line + std::string(64 - line.size(), '\0'));
    EXPECT_FALSE(viewer.take_wrap_signal());
  }
}

}  // namespace
}  // namespace core_log

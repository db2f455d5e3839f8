// Every state the shared memory of the viewer's control block may be in, and what the library
// does with each. Whoever makes the section under the block's name (the viewer, or a process
// that squats the name first) chooses how: pages only reserved (SEC_RESERVE), read-only, shared
// for reading only, an image, shorter than the header, larger than the block, never written,
// closed to everyone; or an object of another type holds the block's or the event's name. The
// objects are made in the test's own process: a name, its object's type and its access list
// answer an open the same whoever made them (Wine runs every process under one account, so a
// maker of another account is not tried). And the library's own view may change
// under it after its open: made inaccessible, read-only or guarded, or unmapped; the test does
// that through the library's test hook, between the open and the first touch.
//
// Each row ends in its answer: what the open and the active test say; what the write leaves in
// the block (where the line lands, or nothing) and whether it signals the wrap event; that no
// fault got out to the test's last-resort guard (which stands where the plug-in's export guard
// stands, and would leave the manager's lock held); that the lock is free afterwards, which a
// second thread's line shows by getting through; and where the line written after the state is
// mended lands.
#include "core_log/log_control_block.h"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/SehGuard.h"
#include "base/UniqueResource.h"
#include "core_log/log.h"
#include "core_log/log_device_manager.h"
#include "core_log/portable/control_block_layout.h"
#include "core_log/portable/ring_cipher.h"

namespace core_log {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kBlockSize = 3 * kPage;
constexpr std::uint32_t kRoom =
    static_cast<std::uint32_t>(kBlockSize - control_block::record_area_offset);
constexpr std::uint32_t kNone = 0xFFFFFFFFu;       // no line written; the header not read
constexpr std::uint32_t kAfterLine = 0xFFFFFFFEu;  // just past the line written

// How the section under the block's name is made.
enum class section_kind {
  whole,             // committed, read-write: the viewer's own way
  reserved,          // SEC_RESERVE, no page committed
  header_committed,  // SEC_RESERVE, only the header's page committed
  read_only,         // PAGE_READONLY over a file that holds a good header (see make_read_only)
  shared_for_reading,  // read-write, but its access list lets others only read
  image,             // SEC_IMAGE of an executable: its first page is read-only
  short_of_header,   // 512 bytes: the filter field lies past the section's end
  // A squatter's: made before the viewer's, under the same name.
  never_written,     // committed, read-write, never written: every header field 0
  larger,            // 16 times the block's pages; the header names the block's ring
  denies_everyone,   // an access list with no entry: nobody may open it by name
  event_in_its_name,   // no section: an event holds the block's name
  mutex_in_its_name,   // no section: a mutex holds the block's name
  section_in_event_name,  // a whole block, but a section holds the wrap event's name
};

// The block's section and the wrap event, as a viewer makes them.
class viewer_section {
 public:
  explicit viewer_section(section_kind kind) : kind_(kind) {
    if (kind == section_kind::section_in_event_name) {
      squatter_.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           static_cast<DWORD>(kPage), control_block_event_name));
      EXPECT_TRUE(squatter_) << ::GetLastError();
    } else {
      event_.reset(::CreateEventW(nullptr, FALSE, FALSE, control_block_event_name));
      EXPECT_TRUE(event_);
    }
    switch (kind) {
      case section_kind::whole:
        make(PAGE_READWRITE, kBlockSize, nullptr, FILE_MAP_ALL_ACCESS);
        break;
      // A page more than the block's, which stays reserved: Wine does not show other views a
      // commit that takes in a SEC_RESERVE section's last page (they go on reporting it, and
      // every page committed with it in one call, MEM_RESERVE); Windows does.
      case section_kind::reserved:
        make(PAGE_READWRITE | SEC_RESERVE, kBlockSize + kPage, nullptr, FILE_MAP_ALL_ACCESS);
        break;
      case section_kind::header_committed:
        make(PAGE_READWRITE | SEC_RESERVE, kBlockSize + kPage, nullptr, FILE_MAP_ALL_ACCESS);
        EXPECT_NE(::VirtualAlloc(base(), kPage, MEM_COMMIT, PAGE_READWRITE), nullptr);
        break;
      case section_kind::read_only:
        make_read_only();
        return;  // its header is in the file
      case section_kind::shared_for_reading:
        make_with_access_list(L"D:P(A;;GR;;;WD)");
        break;
      case section_kind::image:
        make_image();
        return;  // nothing of it can be written
      case section_kind::short_of_header:
        make(PAGE_READWRITE, 512, nullptr, FILE_MAP_ALL_ACCESS);
        break;
      case section_kind::never_written:
        make(PAGE_READWRITE, kBlockSize, nullptr, FILE_MAP_ALL_ACCESS);
        return;  // the squatter writes nothing
      case section_kind::larger:
        make(PAGE_READWRITE, 16 * kBlockSize, nullptr, FILE_MAP_ALL_ACCESS);
        break;
      case section_kind::denies_everyone:
        make_with_access_list(L"D:P");
        break;
      case section_kind::event_in_its_name:
        squatter_.reset(::CreateEventW(nullptr, TRUE, FALSE, control_block_mapping_name));
        EXPECT_TRUE(squatter_) << ::GetLastError();
        return;
      case section_kind::mutex_in_its_name:
        squatter_.reset(::CreateMutexW(nullptr, TRUE, control_block_mapping_name));
        EXPECT_TRUE(squatter_) << ::GetLastError();
        return;
      case section_kind::section_in_event_name:
        make(PAGE_READWRITE, kBlockSize, nullptr, FILE_MAP_ALL_ACCESS);
        break;
    }
    if (made() && kind != section_kind::reserved) write_header(kRoom, 0);
  }
  ~viewer_section() {
    squatter_.reset();
    view_.reset();
    mapping_.reset();
    file_.reset();
    if (!file_path_.empty()) ::DeleteFileW(file_path_.c_str());
  }
  viewer_section(const viewer_section&) = delete;
  viewer_section& operator=(const viewer_section&) = delete;

  // The section is there under the block's name, with a view of the viewer's own but for an
  // image's.
  bool made() const {
    if (kind_ == section_kind::event_in_its_name || kind_ == section_kind::mutex_in_its_name)
      return static_cast<bool>(squatter_);
    return mapping_ && (view_ || kind_ == section_kind::image);
  }
  unsigned char* base() const { return static_cast<unsigned char*>(view_.get()); }
  // The bytes of the viewer's own view it can read now: none of reserved pages.
  std::size_t readable() const {
    switch (kind_) {
      case section_kind::reserved:
      case section_kind::image:
      case section_kind::event_in_its_name:
      case section_kind::mutex_in_its_name:
        return 0;
      case section_kind::header_committed:
      case section_kind::short_of_header:  // a whole page is mapped, on Windows as on Wine
        return kPage;
      default:
        return kBlockSize;
    }
  }

  // The viewer commits the block's pages of a SEC_RESERVE section and writes its header anew.
  void commit_whole(std::uint32_t write_offset) {
    EXPECT_NE(::VirtualAlloc(base(), kBlockSize, MEM_COMMIT, PAGE_READWRITE), nullptr)
        << ::GetLastError();
    kind_ = section_kind::whole;
    write_header(kRoom, write_offset);
  }

  std::uint32_t& field(std::size_t offset) const {
    return *reinterpret_cast<std::uint32_t*>(base() + offset);
  }
  // Where the viewer can write its header: not into reserved pages, a read-only view or an image.
  void set_write_offset(std::uint32_t offset) {
    switch (kind_) {
      case section_kind::reserved:
      case section_kind::read_only:
      case section_kind::image:
      case section_kind::event_in_its_name:
      case section_kind::mutex_in_its_name:
        return;
      default:
        field(control_block::write_offset_offset) = offset;
    }
  }
  std::vector<unsigned char> snapshot() const { return {base(), base() + readable()}; }
  // No event (its name is a section's): no signal can have been set.
  bool take_wrap_signal() const {
    return event_ && ::WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0;
  }
  std::string plain(std::size_t offset, std::size_t length) const {
    std::vector<unsigned char> out(length);
    encipher_ring_blocks(base() + control_block::record_area_offset + offset, out.data(), length,
                         shared_ring_keystream());
    return std::string(out.begin(), out.end());
  }

 private:
  void make(DWORD protect, std::size_t size, SECURITY_ATTRIBUTES* attributes, DWORD access) {
    mapping_.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, attributes, protect, 0,
                                        static_cast<DWORD>(size), control_block_mapping_name));
    ASSERT_TRUE(mapping_) << ::GetLastError();
    ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    view_.reset(::MapViewOfFile(mapping_.get(), access, 0, 0, 0));
    ASSERT_TRUE(view_) << ::GetLastError();
  }

  // A whole block whose access list is sddl. The maker's own handle has every right whatever
  // the access list says.
  void make_with_access_list(const wchar_t* sddl) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        sddl, SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr));
    win::unique_hlocal descriptor(attributes.lpSecurityDescriptor);
    make(PAGE_READWRITE, kBlockSize, &attributes, FILE_MAP_ALL_ACCESS);
  }

  void write_header(std::uint32_t capacity, std::uint32_t write_offset) {
    field(control_block::capacity_offset) = capacity;
    field(control_block::write_offset_offset) = write_offset;
    field(control_block::paused_offset) = 0;
    // Past a 512-byte section's end: left as the section holds it, zeros.
    if (kind_ != section_kind::short_of_header)
      std::memcpy(base() + control_block::filter_offset, "*_*", 4);
  }

  // A file that holds a good block, mapped read-only: the viewer shares what it wrote. A file,
  // because Wine differs from Windows for a section of the paging file made PAGE_READONLY: a
  // handle opened by name maps it for writing (Windows answers ERROR_ACCESS_DENIED, as both do
  // for a read-only section of a file).
  void make_read_only() {
    wchar_t folder[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, folder);
    wchar_t name[MAX_PATH] = {};
    ::GetTempFileNameW(folder, L"cbr", 0, name);
    file_path_ = name;
    std::vector<unsigned char> block(kBlockSize, 0);
    std::uint32_t fields[] = {0, kRoom, 0, 0};
    std::memcpy(block.data(), fields, sizeof fields);
    std::memcpy(block.data() + control_block::filter_offset, "*_*", 4);
    {
      win::unique_hfile writer(::CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_TEMPORARY, nullptr));
      ASSERT_TRUE(writer) << ::GetLastError();
      DWORD written = 0;
      ASSERT_TRUE(::WriteFile(writer.get(), block.data(), kBlockSize, &written, nullptr));
    }
    file_.reset(::CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr));
    ASSERT_TRUE(file_) << ::GetLastError();
    mapping_.reset(::CreateFileMappingW(file_.get(), nullptr, PAGE_READONLY, 0, 0,
                                        control_block_mapping_name));
    ASSERT_TRUE(mapping_) << ::GetLastError();
    view_.reset(::MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0));
    ASSERT_TRUE(view_) << ::GetLastError();
  }

  // This test's own executable, as an image section under the block's name. Wine maps it for
  // writing with its first page (the headers) read-only; should a system refuse to map an
  // image for writing at all, the open fails the same.
  void make_image() {
    wchar_t path[MAX_PATH] = {};
    ASSERT_NE(::GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    file_.reset(::CreateFileW(path, GENERIC_READ | GENERIC_EXECUTE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                              nullptr));
    ASSERT_TRUE(file_) << ::GetLastError();
    mapping_.reset(::CreateFileMappingW(file_.get(), nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0,
                                        control_block_mapping_name));
    ASSERT_TRUE(mapping_) << ::GetLastError();
  }

  section_kind kind_;
  std::wstring file_path_;
  win::unique_hfile file_;
  win::unique_handle mapping_;
  win::unique_view view_;
  win::unique_handle event_;
  win::unique_handle squatter_;  // an object of another type under one of the names
};

// What the test's hook does to the library's own view between its open and its first touch.
enum class after_open {
  nothing,
  no_access,          // every page PAGE_NOACCESS
  header_guarded,     // the header's page a guard page
  read_only,          // every page PAGE_READONLY: the reads work, the first write faults
  unmapped,           // the view unmapped, its addresses left free
  // Unmapped, its addresses reserved: the state of decommitted pages. A view's own pages cannot
  // be decommitted (VirtualFree answers ERROR_INVALID_PARAMETER, on Windows as on Wine).
  unmapped_reserved,
  ring_no_access,     // the ring's last page PAGE_NOACCESS, the header's pages untouched
  ring_guarded,       // the ring's last page a guard page
};

after_open g_after_open = after_open::nothing;
std::vector<void*> g_reservations;

void change_view(void* view, std::size_t size) {
  unsigned char* start = static_cast<unsigned char*>(view);
  DWORD old = 0;
  switch (g_after_open) {
    case after_open::nothing:
      return;
    case after_open::no_access:
      EXPECT_TRUE(::VirtualProtect(view, size, PAGE_NOACCESS, &old));
      return;
    case after_open::header_guarded:
      EXPECT_TRUE(::VirtualProtect(view, kPage, PAGE_READWRITE | PAGE_GUARD, &old));
      return;
    case after_open::read_only:
      EXPECT_TRUE(::VirtualProtect(view, size, PAGE_READONLY, &old));
      return;
    case after_open::unmapped:
      EXPECT_TRUE(::UnmapViewOfFile(view));
      return;
    case after_open::unmapped_reserved:
      EXPECT_TRUE(::UnmapViewOfFile(view));
      g_reservations.push_back(::VirtualAlloc(view, size, MEM_RESERVE, PAGE_NOACCESS));
      EXPECT_EQ(g_reservations.back(), view) << ::GetLastError();
      return;
    case after_open::ring_no_access:
      EXPECT_TRUE(::VirtualProtect(start + size - kPage, kPage, PAGE_NOACCESS, &old));
      return;
    case after_open::ring_guarded:
      EXPECT_TRUE(
          ::VirtualProtect(start + size - kPage, kPage, PAGE_READWRITE | PAGE_GUARD, &old));
      return;
  }
}

// The library has closed its view by the time each call returns: the addresses the hook kept
// reserved go back.
void release_reservations() {
  for (void* p : g_reservations) {
    if (p) ::VirtualFree(p, 0, MEM_RELEASE);
  }
  g_reservations.clear();
}

class opened_hook_scope {
 public:
  opened_hook_scope() { log_control_block::set_opened_hook_for_testing(&change_view); }
  ~opened_hook_scope() {
    log_control_block::set_opened_hook_for_testing(nullptr);
    g_after_open = after_open::nothing;
  }
};

constexpr char kSourcePath[] = "C:\\src\\ROREVerIzaVavuro.cpp";
constexpr char kBrokenMessage[] = "a line while the block is broken";
constexpr char kMendedMessage[] = "the line after the block is mended";

// The ring line the manager writes for message on thread thread_id.
std::string expected_line(DWORD thread_id, const std::string& time, const char* message) {
  return "(" + std::to_string(thread_id) + ") " + time + " StartPageGuard_ROREVerIzaVavuro: " +
         message;
}

// Checks that the record at the ring's offset at is message's line from thread_id, its time
// whatever it is, padded with zero bytes; answers the record's size.
std::uint32_t expect_line_at(const viewer_section& viewer, std::uint32_t at, DWORD thread_id,
                             const char* message) {
  const std::size_t time_at = std::to_string(thread_id).size() + 3;
  const std::size_t length = expected_line(thread_id, "hh:mm:ss.mmm", message).size();
  const std::uint32_t size = static_cast<std::uint32_t>((length + 15) / 16 * 16);
  std::string plain = viewer.plain(at, size);
  std::string time = plain.substr(time_at, 12);
  std::string shape = time;
  for (char& c : shape) {
    if (std::isdigit(static_cast<unsigned char>(c))) c = '0';
  }
  EXPECT_EQ(shape, "00:00:00.000") << "time " << time;
  EXPECT_EQ(plain, expected_line(thread_id, time, message) + std::string(size - length, '\0'));
  return size;
}

struct line_on_a_thread {
  log_device_manager* manager;
  DWORD thread_id;
};

DWORD WINAPI write_mended_line(void* context) {
  auto* run = static_cast<line_on_a_thread*>(context);
  run->thread_id = ::GetCurrentThreadId();
  run->manager->write_control_line(module_start_page_guard, kSourcePath, kMendedMessage);
  return 0;
}

TEST(BlockMemory, EveryStateOfTheBlocksPagesEndsInItsAnswer) {
  // How the state is mended: the library's view is left alone from then on; the viewer commits
  // its block's pages and writes its header anew, the write offset at next_at; or the viewer
  // makes a whole block anew, the write offset at 0.
  enum class mend { hook_gone, commit_whole, new_block };
  struct row {
    const char* name;
    section_kind section;
    after_open change;
    std::uint32_t offset;        // write offset before the write, where the header is written
    bool opens;                  // open()
    bool active;                 // is_active()
    std::uint32_t written_at;    // where the line lands in the ring; kNone: nowhere
    std::uint32_t offset_after;  // the write offset then; kAfterLine: the line's end; kNone:
                                 // the viewer itself cannot read its header to tell
    bool signalled;              // the write set the wrap event
    mend mending;
    std::uint32_t next_at;       // where the line after mending lands; kAfterLine as above
  };
  // The record of this thread's line while the block is broken.
  const std::uint32_t broken_size = static_cast<std::uint32_t>(
      (expected_line(::GetCurrentThreadId(), "hh:mm:ss.mmm", kBrokenMessage).size() + 15) / 16 *
      16);
  const row rows[] = {
      // The road of every other row, whole.
      {"a whole block", section_kind::whole, after_open::nothing, 0, true, true, 0, kAfterLine,
       false, mend::hook_gone, kAfterLine},
      // Under Wine a reserved page reads as zeros where Windows faults; Wine's VirtualQuery
      // reports it MEM_RESERVE as Windows does, which is what the open asks.
      {"reserved only", section_kind::reserved, after_open::nothing, 0, false, false, kNone,
       kNone, false, mend::commit_whole, 0},
      // The ring is bounded by the committed page: the offset in a reserved page is past it, so
      // the record goes to the ring's start and the ring has wrapped. Once all is committed the
      // ring is whole again: the next line lands in the second page.
      {"only the header's page committed", section_kind::header_committed, after_open::nothing,
       4000, true, true, 0, kAfterLine, true, mend::commit_whole, 5000},
      {"read-only", section_kind::read_only, after_open::nothing, 0, false, false, kNone, 0,
       false, mend::new_block, 0},
      {"others may only read it", section_kind::shared_for_reading, after_open::nothing, 0,
       false, false, kNone, 0, false, mend::new_block, 0},
      {"an image, its first page read-only", section_kind::image, after_open::nothing, 0, false,
       false, kNone, kNone, false, mend::new_block, 0},
      // A view maps whole pages, on Windows as on Wine (which even counts the section a page
      // long), so the open takes the block; the filter's field, past the section's end, reads
      // as zeros: an empty filter, which matches nothing.
      {"shorter than the header", section_kind::short_of_header, after_open::nothing, 0, true,
       true, kNone, 0, false, mend::new_block, 0},
      // A squatter's section, never written: the header reads as a ring of no room, not
      // paused, with an empty filter, so the block counts as active and every line is dropped.
      {"made by a squatter and never written", section_kind::never_written, after_open::nothing,
       0, true, true, kNone, 0, false, mend::new_block, 0},
      // The view maps all of it, but the ring is the header's: the record that fills the
      // header's ring to its end wraps it, and the section past it stays untouched.
      {"16 times the block's size", section_kind::larger, after_open::nothing,
       kRoom - broken_size, true, true, kRoom - broken_size, 0, true, mend::hook_gone, 0},
      {"an access list that lets nobody open it", section_kind::denies_everyone,
       after_open::nothing, 0, false, false, kNone, 0, false, mend::new_block, 0},
      // Named objects of every type share one namespace: the open by name meets the wrong
      // type and fails (ERROR_INVALID_HANDLE), on Windows as under Wine.
      {"an event holds the block's name", section_kind::event_in_its_name, after_open::nothing,
       0, false, false, kNone, kNone, false, mend::new_block, 0},
      {"a mutex holds the block's name", section_kind::mutex_in_its_name, after_open::nothing, 0,
       false, false, kNone, kNone, false, mend::new_block, 0},
      // The record fills the ring's end exactly and wraps the ring; the wrap event's open
      // meets a section and fails, so only the signal is lost.
      {"a section holds the wrap event's name", section_kind::section_in_event_name,
       after_open::nothing, kRoom - broken_size, true, true, kRoom - broken_size, 0, false,
       mend::hook_gone, 0},
      {"no access after the open", section_kind::whole, after_open::no_access, 64, true, false,
       kNone, 64, false, mend::hook_gone, 64},
      {"the header's page guarded after the open", section_kind::whole,
       after_open::header_guarded, 64, true, false, kNone, 64, false, mend::hook_gone, 64},
      {"read-only after the open", section_kind::whole, after_open::read_only, 64, true, true,
       kNone, 64, false, mend::hook_gone, 64},
      {"unmapped after the open", section_kind::whole, after_open::unmapped, 64, true, false,
       kNone, 64, false, mend::hook_gone, 64},
      {"unmapped after the open, its addresses reserved (as decommitted)", section_kind::whole,
       after_open::unmapped_reserved, 64, true, false, kNone, 64, false, mend::hook_gone, 64},
      // The record is cut to the ring's last 16 bytes and wraps the ring: its span was reserved
      // (the offset went back to 0) but the fault came before anything was written, so neither
      // record nor signal.
      {"the ring's last page without access after the open", section_kind::whole,
       after_open::ring_no_access, kRoom - 16, true, true, kNone, 0, false, mend::hook_gone, 0},
      {"the ring's last page guarded after the open", section_kind::whole,
       after_open::ring_guarded, kRoom - 16, true, true, kNone, 0, false, mend::hook_gone, 0},
  };
  opened_hook_scope hook;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto viewer = std::make_unique<viewer_section>(r.section);
    ASSERT_TRUE(viewer->made());
    viewer->set_write_offset(r.offset);
    const std::vector<unsigned char> before = viewer->snapshot();
    g_after_open = r.change;

    // Every call into the library runs under a guard for every exception, as the plug-in's
    // export guard stands around it: it must see nothing.
    log_control_block block;
    bool opened = false;
    bool active = false;
    EXPECT_TRUE(seh::CallOutside([&] {
                  opened = block.open();
                  block.close();
                }).returned);
    release_reservations();
    EXPECT_EQ(opened, r.opens);
    EXPECT_TRUE(seh::CallOutside([&] { active = block.is_active(); }).returned);
    release_reservations();
    EXPECT_EQ(active, r.active);

    auto manager = std::make_unique<log_device_manager>();
    seh::GuardResult write = seh::CallOutside([&] {
      manager->write_control_line(module_start_page_guard, kSourcePath, kBrokenMessage);
    });
    release_reservations();
    EXPECT_TRUE(write.returned) << std::hex << write.code;
    EXPECT_EQ(viewer->take_wrap_signal(), r.signalled);
    std::uint32_t line_size = 0;
    if (r.written_at != kNone) {
      line_size = expect_line_at(*viewer, r.written_at, ::GetCurrentThreadId(), kBrokenMessage);
    }
    if (r.offset_after != kNone) {
      EXPECT_EQ(viewer->field(control_block::write_offset_offset),
                r.offset_after == kAfterLine ? r.written_at + line_size : r.offset_after);
    }
    // Nothing else changed: outside the line's record and the write offset the block is as the
    // viewer left it.
    const std::vector<unsigned char> after = viewer->snapshot();
    for (std::size_t i = 0; i < after.size(); ++i) {
      const std::size_t record = control_block::record_area_offset + r.written_at;
      bool in_line = r.written_at != kNone && i >= record && i < record + line_size;
      bool in_offset = i >= control_block::write_offset_offset &&
                       i < control_block::write_offset_offset + 4;
      if (!in_line && !in_offset) {
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
      }
    }

    switch (r.mending) {
      case mend::hook_gone:
        g_after_open = after_open::nothing;
        break;
      case mend::commit_whole:
        viewer->commit_whole(r.next_at);
        // Nothing reached the pages while they were reserved: the ring is zeros but for a line
        // written at its start, in the page that was committed.
        ASSERT_TRUE(r.written_at == 0 || r.written_at == kNone);
        for (std::size_t i = control_block::record_area_offset + line_size; i < kBlockSize;
             ++i) {
          ASSERT_EQ(viewer->base()[i], 0) << "byte " << i;
        }
        break;
      case mend::new_block:
        viewer.reset();
        viewer = std::make_unique<viewer_section>(section_kind::whole);
        ASSERT_TRUE(viewer->made());
        break;
    }

    // Another thread's line: it gets the manager's lock only if the broken write left it.
    line_on_a_thread second{manager.get(), 0};
    win::unique_handle thread(::CreateThread(nullptr, 0, &write_mended_line, &second, 0, nullptr));
    ASSERT_TRUE(thread);
    if (::WaitForSingleObject(thread.get(), 10000) != WAIT_OBJECT_0) {
      // The thread waits in the manager's lock for ever: both must outlive the test, and so
      // does the block the manager left open, so no later row could make its own.
      manager.release();
      thread.release();
      FAIL() << "the manager's lock was left held: another thread's line never got through";
    }
    std::uint32_t next_at = r.next_at == kAfterLine ? r.written_at + line_size : r.next_at;
    std::uint32_t next_size = expect_line_at(*viewer, next_at, second.thread_id, kMendedMessage);
    EXPECT_EQ(viewer->field(control_block::write_offset_offset), next_at + next_size);
    EXPECT_FALSE(viewer->take_wrap_signal());
  }
}

}  // namespace
}  // namespace core_log

#include "core_log/error_file_lock.h"

#include <atomic>
#include <cstdint>
#include <cwchar>

namespace core_log {
namespace {

constexpr wchar_t name_start[] = L"Global\\VexaMgrErrLogFile-";
constexpr std::size_t name_start_length = sizeof(name_start) / sizeof(wchar_t) - 1;
static_assert(name_start_length + 16 < error_file_lock::name_size, "the name and its digits fit");

// What a writer may do with the mutex, and all that its access list grants anyone.
constexpr DWORD writer_access = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// Packs a file's key (high half) with a 32-bit value (low half).
static_assert(sizeof(HANDLE) == 4, "a handle fits the low half");
std::uint64_t pack(unsigned long key, std::uint32_t value) {
  return (static_cast<std::uint64_t>(key) << 32) | value;
}

// The mutex of the first file this process writes, kept for the process, with that file's
// key: opened once, not per entry, and closed when the library unloads (after which nothing
// logs). 0: none yet; kept_closed: unloaded. A process writes one error log file; entries to
// any other (a %APPDATA% changed meanwhile) open their file's mutex each time.
constexpr std::uint64_t kept_closed = ~0ull;  // no key has all bits set
std::atomic<std::uint64_t> g_kept{0};

struct kept_mutex_owner {
  ~kept_mutex_owner() {
    const std::uint64_t kept = g_kept.exchange(kept_closed);
    if (kept != 0 && kept != kept_closed)
      ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(kept & 0xFFFFFFFFu)));
  }
};
kept_mutex_owner g_kept_owner;

// The file whose lock a wait found stuck, and when: the key in the high half (never 0), the
// tick count in the low half; 0 when no wait has ended unheld. One file at a time: a process
// writes one error log file.
std::atomic<std::uint64_t> g_back_off{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "a plain load and store");

bool backing_off(unsigned long key) {
  const std::uint64_t state = g_back_off.load(std::memory_order_relaxed);
  if (static_cast<unsigned long>(state >> 32) != key) return false;
  return ::GetTickCount() - static_cast<DWORD>(state) < error_file_lock::back_off_ms;
}

void begin_back_off(unsigned long key) {
  g_back_off.store(pack(key, ::GetTickCount()), std::memory_order_relaxed);
}

// FNV-1a over the path's UTF-16 units.
std::uint64_t path_hash(const wchar_t* path, int length) {
  std::uint64_t hash = 14695981039346656037ull;
  for (int i = 0; i < length; ++i) {
    hash ^= static_cast<std::uint16_t>(path[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::uint64_t full_path_hash(const wchar_t* path) {
  // The path holds at most 259 units; its full form is no longer unless it names the current
  // folder's relatives, which ours never does. One that does not fit is hashed as given.
  wchar_t full[2 * MAX_PATH];
  DWORD length = ::GetFullPathNameW(path, 2 * MAX_PATH, full, nullptr);
  const wchar_t* text = full;
  if (length == 0 || length >= 2 * MAX_PATH) {
    text = path;
    length = static_cast<DWORD>(std::wcslen(path));
    if (length >= 2 * MAX_PATH) length = 2 * MAX_PATH - 1;
  }
  wchar_t upper[2 * MAX_PATH];
  const int mapped = ::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text,
                                    static_cast<int>(length), upper, 2 * MAX_PATH);
  return mapped > 0 ? path_hash(upper, mapped) : path_hash(text, static_cast<int>(length));
}

// Everyone may wait for it and release it; nobody may do more (its maker keeps the owner's
// rights to its access list). Without it a mutex made by a service would shut users out.
struct open_to_writers {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  alignas(DWORD) unsigned char everyone[SECURITY_MAX_SID_SIZE];
  alignas(DWORD) unsigned char acl[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                   SECURITY_MAX_SID_SIZE];
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};

  open_to_writers() {
    PSID sid = everyone;
    if (!::InitializeSid(sid, &world, 1)) return;
    *::GetSidSubAuthority(sid, 0) = SECURITY_WORLD_RID;
    PACL list = reinterpret_cast<PACL>(acl);
    if (!::InitializeAcl(list, sizeof(acl), ACL_REVISION) ||
        !::AddAccessAllowedAce(list, ACL_REVISION, writer_access, sid) ||
        !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE))
      return;
    attributes.lpSecurityDescriptor = &descriptor;
  }
};

// The name from the path's hash: the start and 16 hexadecimal digits.
void format_name(std::uint64_t hash, wchar_t (&name)[error_file_lock::name_size]) {
  std::wmemcpy(name, name_start, name_start_length);
  for (int i = 0; i < 16; ++i)
    name[name_start_length + i] = L"0123456789ABCDEF"[(hash >> (60 - 4 * i)) & 0xF];
  name[name_start_length + 16] = L'\0';
}

}  // namespace

void error_file_lock::name_for(const wchar_t* path, wchar_t (&name)[name_size]) {
  format_name(full_path_hash(path), name);
}

error_file_lock::error_file_lock(const wchar_t* path) {
  const std::uint64_t hash = full_path_hash(path);
  // The key: the hash folded, never 0 and never all ones.
  key_ = (static_cast<unsigned long>(hash ^ (hash >> 32)) & 0x7FFFFFFFu) | 1u;
  const std::uint64_t kept = g_kept.load(std::memory_order_acquire);
  if (kept != kept_closed && static_cast<unsigned long>(kept >> 32) == key_) {
    mutex_ = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(kept & 0xFFFFFFFFu));
    return;
  }
  wchar_t name[name_size];
  format_name(hash, name);
  // No handle, no lock (and none kept: the next entry tries again).
  owned_.reset(open_mutex(name));
  mutex_ = owned_.get();
  std::uint64_t none = 0;
  if (owned_ &&
      g_kept.compare_exchange_strong(
          none, pack(key_, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(mutex_))),
          std::memory_order_acq_rel))
    owned_.release();  // the process's now
}

HANDLE error_file_lock::open_mutex(const wchar_t (&name)[name_size]) {
  // It opens an existing mutex for writer_access, which its access list grants; a squatter's
  // object of another kind (ERROR_INVALID_HANDLE) or access list (ERROR_ACCESS_DENIED) gives
  // none.
  open_to_writers security;
  return ::CreateMutexExW(&security.attributes, name, 0, writer_access);
}

bool error_file_lock::take(HANDLE file) {
  if (!mutex_) return false;
  const HANDLE mutex = mutex_;
  // WAIT_ABANDONED: its last holder died holding it; it is ours now, whole.
  auto had = [&](DWORD wait) {
    held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    return held_;
  };
  DWORD wait = ::WaitForSingleObject(mutex, 0);
  if (wait != WAIT_TIMEOUT || backing_off(key_)) return had(wait);
  // Another has it: wait in turn, watching the file grow under its holders.
  const DWORD start = ::GetTickCount();
  LARGE_INTEGER size{};
  ::GetFileSizeEx(file, &size);
  for (;;) {
    wait = ::WaitForSingleObject(mutex, stall_ms);
    if (wait != WAIT_TIMEOUT) return had(wait);
    // Another thread's wait found it stuck meanwhile: this one waits no longer either.
    if (backing_off(key_)) return false;
    LARGE_INTEGER now{};
    const bool grew = ::GetFileSizeEx(file, &now) && now.QuadPart != size.QuadPart;
    size = now;
    if (!grew || ::GetTickCount() - start >= wait_cap_ms) {
      begin_back_off(key_);
      return false;
    }
  }
}

void error_file_lock::release() {
  if (!held_) return;
  held_ = false;
  ::ReleaseMutex(mutex_);
}

holds::GiveBack error_file_lock::give_back() const {
  return owned_ ? &release_and_close : &release_kept;
}

void error_file_lock::release_kept(void* mutex) { ::ReleaseMutex(static_cast<HANDLE>(mutex)); }

void error_file_lock::release_and_close(void* mutex) {
  ::ReleaseMutex(static_cast<HANDLE>(mutex));
  ::CloseHandle(static_cast<HANDLE>(mutex));
}

}  // namespace core_log

// Owning types for Windows resources, one alias per kind. Nothing else in the tree closes a
// handle, key, view or module, frees a LocalAlloc block or releases an interface by hand.
#pragma once

#include <windows.h>

#include <utility>

namespace win {

// Owns one resource value; Close is a callable type that releases a valid value.
template <typename T, typename Close, T Invalid = T{}>
class unique_any {
 public:
  unique_any() = default;
  explicit unique_any(T value) : value_(value) {}
  unique_any(const unique_any&) = delete;
  unique_any& operator=(const unique_any&) = delete;
  unique_any(unique_any&& other) noexcept : value_(other.release()) {}
  unique_any& operator=(unique_any&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~unique_any() { reset(); }

  T get() const { return value_; }
  bool is_valid() const { return value_ != Invalid; }
  explicit operator bool() const { return is_valid(); }

  void reset(T value = Invalid) {
    T old = std::exchange(value_, value);
    if (old != Invalid) Close{}(old);
  }
  T release() { return std::exchange(value_, Invalid); }

  // For out-parameters: releases what is held and hands out the slot.
  T* put() {
    reset();
    return &value_;
  }

 private:
  T value_ = Invalid;
};

struct close_handle { void operator()(HANDLE h) const { ::CloseHandle(h); } };
struct close_key { void operator()(HKEY k) const { ::RegCloseKey(k); } };
struct unmap_view { void operator()(void* p) const { ::UnmapViewOfFile(p); } };
struct free_library { void operator()(HMODULE m) const { ::FreeLibrary(m); } };
struct local_free { void operator()(HLOCAL p) const { ::LocalFree(p); } };
struct destroy_window { void operator()(HWND w) const { ::DestroyWindow(w); } };

// Kernel handles whose failure value is NULL (events, mappings, processes, threads).
using unique_handle = unique_any<HANDLE, close_handle>;
// Handles whose failure value is INVALID_HANDLE_VALUE (files, pipes, snapshots).
class unique_hfile {
 public:
  unique_hfile() = default;
  explicit unique_hfile(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  HANDLE get() const { return h_.get(); }
  explicit operator bool() const { return h_.is_valid(); }
  void reset(HANDLE h = nullptr) { h_.reset(h == INVALID_HANDLE_VALUE ? nullptr : h); }

 private:
  unique_handle h_;
};
using unique_hkey = unique_any<HKEY, close_key>;
using unique_view = unique_any<void*, unmap_view>;
using unique_hmodule = unique_any<HMODULE, free_library>;
using unique_hlocal = unique_any<HLOCAL, local_free>;
using unique_hwnd = unique_any<HWND, destroy_window>;

// Releases a reference the plain way: the object's own Release.
struct plain_release {
  template <typename I>
  void operator()(I* p) const { p->Release(); }
};

// A reference to a component-object-style interface (anything with Release()). Release says
// how the reference is dropped; objects of outside libraries drop theirs under a fault guard
// (OutsideCall.h).
template <typename I, typename Release = plain_release>
class com_ptr {
 public:
  com_ptr() = default;
  com_ptr(const com_ptr&) = delete;
  com_ptr& operator=(const com_ptr&) = delete;
  com_ptr(com_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  com_ptr& operator=(com_ptr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.p_, nullptr));
    return *this;
  }
  ~com_ptr() { reset(); }

  // Takes over a reference that the caller already holds.
  void reset(I* p = nullptr) {
    I* old = std::exchange(p_, p);
    if (old) Release{}(old);
  }
  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  I** put() {
    reset();
    return &p_;
  }
  // Gives up the reference without releasing it.
  I* detach() { return std::exchange(p_, nullptr); }

 private:
  I* p_ = nullptr;
};

}  // namespace win

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ByteBuffer.h"

#include <new>
#include <stdexcept>

bool CByteBuffer::Resize(std::size_t size) noexcept {
  try {
    m_vecBytes.resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

std::u16string_view CByteBuffer::Text() const noexcept {
  const std::size_t capacity = m_vecBytes.size() / sizeof(char16_t);
  const auto* text = reinterpret_cast<const char16_t*>(m_vecBytes.data());
  std::size_t length = 0;
  while (length < capacity && text[length] != u'\0') ++length;
  return {text, length};
}

#if defined(_WIN32)
std::wstring_view CByteBuffer::WideText() const noexcept {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const std::u16string_view text = Text();
  return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}
#endif

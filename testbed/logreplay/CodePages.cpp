#include "testbed/logreplay/CodePages.h"

#include <windows.h>

#include "testbed/cli/CommandLine.h"

namespace logreplay {
namespace {

constexpr UINT kCodePage936 = 936;

std::wstring Wide(const char* bytes, std::size_t size, UINT codePage) {
  if (size == 0) return {};
  const int n = ::MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(size), nullptr, 0);
  if (n <= 0) return {};
  std::wstring text(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(size), &text[0], n);
  return text;
}

}  // namespace

std::string ToCodePage936(const std::string& bytes, const EncodingChoice& choice,
                          std::size_t* unmapped) {
  *unmapped = 0;
  const std::string body = bytes.substr(choice.markBytes);
  std::wstring text;
  switch (choice.encoding) {
    case Encoding::cp936: return body;
    case Encoding::utf8: text = Wide(body.data(), body.size(), CP_UTF8); break;
    case Encoding::utf16le:
    case Encoding::utf16be:
      // A last odd byte is half a character: left out.
      for (std::size_t at = 0; at + 1 < body.size(); at += 2) {
        const auto first = static_cast<unsigned char>(body[at]);
        const auto second = static_cast<unsigned char>(body[at + 1]);
        text += static_cast<wchar_t>(choice.encoding == Encoding::utf16le ? first | second << 8
                                                                          : first << 8 | second);
      }
      break;
  }
  if (text.empty()) return {};
  BOOL defaulted = FALSE;
  const int whole = ::WideCharToMultiByte(kCodePage936, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, &defaulted);
  std::string out;
  if (whole > 0 && !defaulted) {
    out.resize(static_cast<std::size_t>(whole));
    ::WideCharToMultiByte(kCodePage936, 0, text.data(), static_cast<int>(text.size()), &out[0],
                          whole, nullptr, nullptr);
    return out;
  }
  // Character by character, so that each one without a form in the code page is counted.
  for (std::size_t at = 0; at < text.size();) {
    const bool pair = at + 1 < text.size() && text[at] >= 0xD800 && text[at] <= 0xDBFF &&
                      text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF;
    const int units = pair ? 2 : 1;
    char buffer[8];
    BOOL defaulted = FALSE;
    const int n = ::WideCharToMultiByte(kCodePage936, 0, text.data() + at, units, buffer,
                                        sizeof buffer, nullptr, &defaulted);
    if (n <= 0 || defaulted) {
      out += '?';
      ++*unmapped;
    } else {
      out.append(buffer, static_cast<std::size_t>(n));
    }
    at += static_cast<std::size_t>(units);
  }
  return out;
}

std::string Utf8FromCodePage936(const std::string& bytes) {
  if (bytes.empty()) return bytes;
  const std::wstring text = Wide(bytes.data(), bytes.size(), kCodePage936);
  return text.empty() ? bytes : testbed_cli::Utf8(text);
}

}  // namespace logreplay

// The request the IPC tests send: every field set, texts on both sides of the cut.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsText.h"

namespace ipc_test {

inline std::wstring Text(std::size_t length, wchar_t first) {
  std::wstring text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<wchar_t>(first + i % 20);
  return text;
}

inline const std::uint8_t kDigest[16] = {0x00, 0xff, 0x10, 0x00, 0x7f, 0x80, 0x01, 0x00,
                                  0xde, 0xad, 0xbe, 0xef, 0x00, 0x00, 0x42, 0x0a};

inline IETIPS_NOTIFY_DATA SampleRequest() {
  IETIPS_NOTIFY_DATA q{};
  q.dwDataType = 2;
  q.eNotifyTipsType = 0x107001;
  CopyTipsText(q.tszProcPath, Text(300, L'A').c_str());
  std::memcpy(q.byProcMd5, kDigest, 16);
  q.dwProcSecLevel = 3;
  q.dwBusinessInfo = 1;
  q.opt = 52;
  q.dwPid = 4242;
  CopyTipsText(q.wszRegPath, Text(259, L'a').c_str());
  CopyTipsText(q.wszValueName, Text(260, L'K').c_str());
  CopyTipsText(q.wszValue, L"http://new.example/\x4e2d");
  CopyTipsText(q.wszCurValue, L"");
  return q;
}

}  // namespace ipc_test

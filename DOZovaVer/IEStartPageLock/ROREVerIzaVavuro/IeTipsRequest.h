// Filling the user query's request from a decision's facts and reading the reply from the
// tray's answer. Platform-free, so that tests and fuzzers reach both directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsText.h"

// dwDataType of a registry notification.
constexpr std::uint32_t kTipsDataTypeRegistry = 2;

// What a decision has gathered for the request. Each text is read up to its NUL and never
// past kTipsTextMaxChars characters; a null text leaves its field empty.
struct TipsRequestFacts {
  const tips_wchar_t* procPath = nullptr;
  const std::uint8_t* procMd5 = nullptr;  // 16 bytes; null leaves the field zero
  std::uint32_t dwProcSecLevel = 0;
  std::uint32_t dwBusinessInfo = 0;
  std::uint32_t opt = 0;
  std::uint32_t dwPid = 0;
  const tips_wchar_t* regPath = nullptr;
  const tips_wchar_t* valueName = nullptr;
  const tips_wchar_t* value = nullptr;
  const tips_wchar_t* curValue = nullptr;
};

// Writes every byte of request: the facts where the record names them, zero everywhere else
// (company, signature, alignment, reserved fields and the rest of each text field).
inline void FillTipsRequest(const TipsRequestFacts& facts, IETIPS_NOTIFY_DATA& request) {
  std::memset(&request, 0, sizeof(request));
  request.dwDataType = kTipsDataTypeRegistry;
  request.eNotifyTipsType = kTipsTypeStartPage;
  if (facts.procMd5) std::memcpy(request.byProcMd5, facts.procMd5, sizeof(request.byProcMd5));
  request.dwProcSecLevel = facts.dwProcSecLevel;
  request.dwBusinessInfo = facts.dwBusinessInfo;
  request.opt = facts.opt;
  request.dwPid = facts.dwPid;
  CopyTipsText(request.tszProcPath, facts.procPath);
  CopyTipsText(request.wszRegPath, facts.regPath);
  CopyTipsText(request.wszValueName, facts.valueName);
  CopyTipsText(request.wszValue, facts.value);
  CopyTipsText(request.wszCurValue, facts.curValue);
}

// The reply is the first 12 bytes of the answer; anything after them is ignored. False when
// the answer is shorter, and reply is then left as it was.
inline bool ReadTipsReply(const void* answer, std::size_t size, IETIPS_REPLY_DATA& reply) {
  if (answer == nullptr || size < sizeof(IETIPS_REPLY_DATA)) return false;
  std::memcpy(&reply, answer, sizeof(IETIPS_REPLY_DATA));
  return true;
}

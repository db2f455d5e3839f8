/*
 * Sorts out a decision's messages for a scenario: IsProcessLine recognises the fixed lines that
 * belong to the process, by exact match, and MaskedMessage rewrites what differs between hosts and
 * runs.
 */
#include "testbed/logreplay/DecisionLines.h"

#include <cctype>

namespace logreplay {
namespace {

constexpr const char* kProcessLines[] = {
    "UserPluginLoad is call!",
    "SysOpFuncWrapper KSCreateSysOperationFunc2 success!",
    "hRet = m_pIKSysFuncImpl2->Init(NULL) success",
    "hRet = m_pIKSysFuncImpl2->LoadDriver(&dwErrorCode) success",
};

constexpr char kLoadFailed[] = "Load VXCommon.dll failed, path=";

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

}  // namespace

bool IsProcessLine(const std::string& message) {
  for (const char* line : kProcessLines)
    if (message == line) return true;
  return false;
}

std::string MaskedMessage(const std::string& message) {
  if (message.rfind(kLoadFailed, 0) == 0) return std::string(kLoadFailed) + "<folder>";
  std::string masked;
  // Takes one whole word or one other character per turn. "Function: 0A1B2C3D, x" becomes
  // "Function: <address>, x", while "0x0A1B2C3D" stays: it is a single word of ten characters. An
  // eight-digit decimal number standing alone is masked too.
  for (std::size_t i = 0; i < message.size();) {
    std::size_t end = i;
    while (end < message.size() && IsWordChar(message[end])) ++end;
    if (end == i) {
      masked += message[i++];
      continue;
    }
    bool address = end - i == 8;
    for (std::size_t k = i; address && k < end; ++k) address = IsHex(message[k]);
    // "0x..." is a code or a status, never an address: %p writes no prefix.
    masked += address ? "<address>" : message.substr(i, end - i);
    i = end;
  }
  return masked;
}

}  // namespace logreplay

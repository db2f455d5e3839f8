#include "tests/registry/ProxyTestSupport.h"

#include "DOZovaVer/Common/SysOpFuncWrapper.h"

bool EnsureProxyReady() { return CSysOpFuncWrapper::GetInstance().IsReady() != FALSE; }

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t ch : text) out.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
  return out;
}

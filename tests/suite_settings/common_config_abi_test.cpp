// ICommonConfig as a library built by another compiler lays it out: a table of four plain
// entries, the fourth GetValue, called with this in ECX and the arguments on the stack, which
// the callee removes. The object here is built by hand, not by a C++ class, so the check does
// not depend on this compiler agreeing with itself.
#include <windows.h>

#include <gtest/gtest.h>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ICommonConfig.h"

namespace {

struct HandMadeObject {
  void* const* pTable;
};

struct Call {
  const void* pThis = nullptr;
  const wchar_t* wszKey = nullptr;
  void* pBuffer = nullptr;
  DWORD cbBuffer = 0;
  DWORD dwReserved = 0xFFFFFFFF;
  int cCalls = 0;
  int cWrongEntries = 0;
} g_call;

BOOL __attribute__((thiscall)) HandMadeGetValue(HandMadeObject* pThis, const wchar_t* wszKey,
                                                 void* pBuffer, DWORD cbBuffer, DWORD dwReserved) {
  g_call = {pThis, wszKey, pBuffer, cbBuffer, dwReserved, g_call.cCalls + 1, g_call.cWrongEntries};
  return 0x5A;
}

// Every other entry takes GetValue's arguments too, so that a table laid out otherwise (a
// virtual destructor takes one or two places) fails here instead of running off.
BOOL __attribute__((thiscall)) WrongEntry(HandMadeObject*, const wchar_t*, void*, DWORD, DWORD) {
  ++g_call.cWrongEntries;
  return 0;
}

TEST(CommonConfigLayout, FourthEntryIsGetValueInTheMemberCallConvention) {
  void* const pWrong = reinterpret_cast<void*>(&WrongEntry);
  void* const apTable[8] = {pWrong, pWrong, pWrong, reinterpret_cast<void*>(&HandMadeGetValue),
                            pWrong, pWrong, pWrong, pWrong};
  HandMadeObject object{apTable};
  ICommonConfig* pConfig = reinterpret_cast<ICommonConfig*>(&object);
  wchar_t wszBuffer[2084] = {};
  // Twice in a row: a caller and callee that disagree on who removes the arguments leave the
  // stack off by 16 bytes after the first call.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(pConfig->GetValue(L"IEHomepage", wszBuffer, sizeof(wszBuffer), 0), 0x5A);
  }
  EXPECT_EQ(g_call.cCalls, 2);
  EXPECT_EQ(g_call.cWrongEntries, 0);
  EXPECT_EQ(g_call.pThis, &object);
  EXPECT_STREQ(g_call.wszKey, L"IEHomepage");
  EXPECT_EQ(g_call.pBuffer, wszBuffer);
  EXPECT_EQ(g_call.cbBuffer, 4168u);
  EXPECT_EQ(g_call.dwReserved, 0u);
}

}  // namespace

// The copy rule for the request's text fields. Platform-free.
#pragma once

#include <cstddef>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"

// Copies text up to its NUL but never more than kTipsTextMaxChars characters, then zeroes
// the rest of the field, so the field always holds a NUL after the text and its last
// character is always zero. A null text leaves the field empty.
inline void CopyTipsText(tips_wchar_t (&field)[kTipsTextChars], const tips_wchar_t* text) {
  std::size_t n = 0;
  if (text) {
    for (; n < kTipsTextMaxChars && text[n] != 0; ++n) field[n] = text[n];
  }
  for (; n < kTipsTextChars; ++n) field[n] = 0;
}

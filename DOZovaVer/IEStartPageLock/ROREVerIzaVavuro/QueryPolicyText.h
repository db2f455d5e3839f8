// The text query: fetches one variable-length wide text from an engine object into a buffer.
//
// The first call offers 520 bytes of a 522-byte buffer, cleared first. When the engine answers
// PolicyQueryResult_BufferTooSmall, the buffer grows to the needed size plus a NUL character and
// one call more offers exactly the needed size; there is never a third call. The engine writes at
// most the size offered, so the text in the buffer always ends with a NUL character.
//
// Returns the engine's result of the last call. When the buffer cannot grow, the query makes no
// further call and returns PolicyQueryResult_BufferTooSmall.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ByteBuffer.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"

// File form: FilePolicyQuery_FilePath of the acting process (PolicyProcess_Type_OPT).
std::uint32_t QueryPolicyText(const FileQueryInfo* pFileQueryInfo, CByteBuffer& buffer);

// Notification form: NotifyPolicyQuery_RegPath, NotifyPolicyQuery_RegValueName or
// NotifyPolicyQuery_RegValue.
std::uint32_t QueryPolicyText(const NotifyObject* pNotifyObject, std::uint32_t queryId,
                              CByteBuffer& buffer);

// The query itself, over any call of the engine's text function: call(data, size offered,
// value out, needed size out) answers the engine's result.
template <typename Call>
std::uint32_t QueryPolicyTextWith(CByteBuffer& buffer, Call call) {
  constexpr std::uint32_t kFirstOffer = 520;
  // Room kept zero after the bytes offered: one wide NUL character.
  constexpr std::size_t kTerminator = 2;
  if (!buffer.Resize(kFirstOffer + kTerminator)) return PolicyQueryResult_BufferTooSmall;
  // A buffer used before keeps its old bytes when it shrinks to the first size: clear them, so
  // that a text filling the whole offer still ends with a NUL character and nothing of an
  // earlier text shows behind it.
  std::memset(buffer.Data(), 0, kFirstOffer + kTerminator);
  std::uint32_t value = 0;
  std::uint32_t needed = 0;
  const std::uint32_t result = call(buffer.Data(), kFirstOffer, &value, &needed);
  if (result != PolicyQueryResult_BufferTooSmall) return result;

  // An odd size gets one byte more, so that the wide character holding the engine's last byte
  // is followed by a whole NUL character.
  const std::size_t pad = needed & 1u;
  if (needed > std::numeric_limits<std::size_t>::max() - kTerminator - pad)
    return PolicyQueryResult_BufferTooSmall;
  const std::size_t length = std::size_t{needed} + kTerminator + pad;
  if (!buffer.Resize(length)) return PolicyQueryResult_BufferTooSmall;
  // A needed size below the first offer shrinks the buffer onto bytes the first call may have
  // written: clear what lies past the new offer.
  std::memset(buffer.Data() + needed, 0, length - needed);
  return call(buffer.Data(), needed, &value, &needed);
}

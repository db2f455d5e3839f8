// The engine's policy functions as the decision calls them, each under a fault guard: an
// exception raised inside the engine (or a bad object it handed out) is the failure of that one
// call. It is logged with its code and the call answers a failure result that is neither 0 nor
// PolicyQueryResult_BufferTooSmall; the caller's own objects stay untouched by it.
#pragma once

#include <cstdint>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ByteBuffer.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PolicyInterface.h"

namespace startpage_guard {

// QueryFunc of the manager: the object of objectId into *ppObject.
std::uint32_t QueryEngineObject(const PolicyManager* manager, std::uint32_t objectId,
                                void** ppObject);

// A fixed-size fact: the fact's address and size, and the two out-values, which are not read.
std::uint32_t QueryFileFact(const FileQueryInfo* pFileQueryInfo, std::uint32_t queryId,
                            void* pFact, std::uint32_t cbFact, std::uint32_t* pValue,
                            std::uint32_t* pNeeded);
std::uint32_t QueryNotifyFact(const NotifyObject* pNotifyObject, std::uint32_t queryId,
                              void* pFact, std::uint32_t cbFact, std::uint32_t* pValue,
                              std::uint32_t* pNeeded);
std::uint32_t QueryPropertyFact(const PropertyObject* pPropertyObject, std::uint32_t queryId,
                                void* pFact, std::uint32_t cbFact, std::uint32_t* pValue,
                                std::uint32_t* pNeeded);
std::uint32_t SetPropertyValue(const PropertyObject* pPropertyObject, std::uint32_t propertyId,
                               const void* pValue, std::uint32_t cbValue);

// The text query (QueryPolicyText.h) over the guarded calls.
std::uint32_t QueryFileText(const FileQueryInfo* pFileQueryInfo, CByteBuffer& buffer);
std::uint32_t QueryNotifyText(const NotifyObject* pNotifyObject, std::uint32_t queryId,
                              CByteBuffer& buffer);

}  // namespace startpage_guard

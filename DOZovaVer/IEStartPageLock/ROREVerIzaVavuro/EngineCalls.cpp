#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/EngineCalls.h"

#include "base/SehGuard.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PluginLog.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/QueryPolicyText.h"

namespace startpage_guard {
namespace {

// Runs one engine call that stores its result into result. A raised exception makes result a
// failure carrying its code; false then.
template <typename F>
bool CallEngine(F&& call, std::uint32_t& result) {
  const seh::GuardResult guard = seh::CallOutside(call);
  if (guard.returned) return true;
  PLUGIN_LOG(L"engine function raised exception 0x%08X", guard.code);
  result = static_cast<std::uint32_t>(seh::FaultStatus(guard.code));
  return false;
}

// The result of one engine call that returns it, or the failure carrying the code of the
// exception it raised.
template <typename F>
std::uint32_t EngineResult(F&& call) {
  std::uint32_t result = 0;
  CallEngine([&] { result = call(); }, result);
  return result;
}

}  // namespace

std::uint32_t QueryEngineObject(const PolicyManager* manager, std::uint32_t objectId,
                                void** ppObject) {
  std::uint32_t result = 0;
  void* pObject = nullptr;
  const bool returned = CallEngine(
      [&] { result = manager->QueryFunc(manager->Manager, objectId, &pObject); }, result);
  // An object handed over by a call that raised is not used.
  *ppObject = returned ? pObject : nullptr;
  return result;
}

std::uint32_t QueryFileFact(const FileQueryInfo* pFileQueryInfo, std::uint32_t queryId,
                            void* pFact, std::uint32_t cbFact, std::uint32_t* pValue,
                            std::uint32_t* pNeeded) {
  return EngineResult([&] {
    return pFileQueryInfo->Func(pFileQueryInfo->FileHandle, PolicyProcess_Type_OPT, queryId,
                                pFact, cbFact, pValue, pNeeded);
  });
}

std::uint32_t QueryNotifyFact(const NotifyObject* pNotifyObject, std::uint32_t queryId,
                              void* pFact, std::uint32_t cbFact, std::uint32_t* pValue,
                              std::uint32_t* pNeeded) {
  return EngineResult([&] {
    return pNotifyObject->Func(pNotifyObject->Handle, queryId, pFact, cbFact, pValue, pNeeded);
  });
}

std::uint32_t QueryPropertyFact(const PropertyObject* pPropertyObject, std::uint32_t queryId,
                                void* pFact, std::uint32_t cbFact, std::uint32_t* pValue,
                                std::uint32_t* pNeeded) {
  return EngineResult([&] {
    return pPropertyObject->QueryFunc(pPropertyObject->Handle, queryId, pFact, cbFact, pValue,
                                      pNeeded);
  });
}

std::uint32_t SetPropertyValue(const PropertyObject* pPropertyObject, std::uint32_t propertyId,
                               const void* pValue, std::uint32_t cbValue) {
  return EngineResult([&] {
    return pPropertyObject->SetFunc(pPropertyObject->Handle, propertyId, pValue, cbValue);
  });
}

std::uint32_t QueryFileText(const FileQueryInfo* pFileQueryInfo, CByteBuffer& buffer) {
  return QueryPolicyTextWith(buffer, [pFileQueryInfo](void* pData, std::uint32_t cbOffered,
                                                      std::uint32_t* pValue,
                                                      std::uint32_t* pNeeded) {
    return QueryFileFact(pFileQueryInfo, FilePolicyQuery_FilePath, pData, cbOffered, pValue,
                         pNeeded);
  });
}

std::uint32_t QueryNotifyText(const NotifyObject* pNotifyObject, std::uint32_t queryId,
                              CByteBuffer& buffer) {
  return QueryPolicyTextWith(buffer, [pNotifyObject, queryId](void* pData,
                                                              std::uint32_t cbOffered,
                                                              std::uint32_t* pValue,
                                                              std::uint32_t* pNeeded) {
    return QueryNotifyFact(pNotifyObject, queryId, pData, cbOffered, pValue, pNeeded);
  });
}

}  // namespace startpage_guard

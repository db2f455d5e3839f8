#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/QueryPolicyText.h"

std::uint32_t QueryPolicyText(const FileQueryInfo* pFileQueryInfo, CByteBuffer& buffer) {
  return QueryPolicyTextWith(
      buffer, [pFileQueryInfo](void* data, std::uint32_t size, std::uint32_t* pValue,
                               std::uint32_t* pNeeded) {
        return pFileQueryInfo->Func(pFileQueryInfo->FileHandle, PolicyProcess_Type_OPT,
                                    FilePolicyQuery_FilePath, data, size, pValue, pNeeded);
      });
}

std::uint32_t QueryPolicyText(const NotifyObject* pNotifyObject, std::uint32_t queryId,
                              CByteBuffer& buffer) {
  return QueryPolicyTextWith(
      buffer, [pNotifyObject, queryId](void* data, std::uint32_t size, std::uint32_t* pValue,
                                       std::uint32_t* pNeeded) {
        return pNotifyObject->Func(pNotifyObject->Handle, queryId, data, size, pValue, pNeeded);
      });
}

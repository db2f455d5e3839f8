#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/StartPageDefAction.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/ByteBuffer.h"
#include "DOZovaVer/Common/RegStringValue.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/EngineCalls.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/HipsUserQuery.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/HomepageLockSettings.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsData.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsRequest.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IsCurrentProcessWow64.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/KeyPathView.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PluginLog.h"

namespace startpage_guard {
namespace {

constexpr std::uint32_t kPopWndOn = 1;
// The reply that leaves the answer to the lock setting.
constexpr std::uint32_t kReplyByLockSetting = 6;
static_assert(kTipsDataTypeRegistry == enumNotify_Type_Registry, "request data type");

// The facts of one call, all dropped when it returns.
struct Facts {
  FileQueryInfo* pFileQueryInfo = nullptr;
  PropertyObject* pPropertyObject = nullptr;
  NotifyObject* pNotifyObject = nullptr;
  std::uint32_t dwCloudStatus = 0;
  std::uint32_t dwProcSecLevel = 0;
  std::uint32_t dwDataType = 0;
  std::uint32_t dwRegOptType = 0;
  std::uint32_t dwPid = 0;
  std::uint8_t byProcMd5[16] = {};
  CByteBuffer procPath;
  CByteBuffer regPath;
  CByteBuffer valueName;
  CByteBuffer value;
  // The one pair of out-values that every direct query is given; never read.
  std::uint32_t dwOutValue = 0;
  std::uint32_t dwOutNeeded = 0;
};

const wchar_t* TextOf(const CByteBuffer& buffer) {
  // The text query leaves a NUL character after every text it fetched.
  return reinterpret_cast<const wchar_t*>(buffer.Data());
}

template <typename Object>
bool GetObject(PolicyManager* manager, std::uint32_t objectId, Object** ppObject) {
  void* pObject = nullptr;
  const std::uint32_t result = QueryEngineObject(manager, objectId, &pObject);
  *ppObject = static_cast<Object*>(pObject);
  return result == PolicyQueryResult_Success && pObject != nullptr;
}

// Steps that follow the property object, up to the reply. Any failure answers by the lock
// setting, logged where it happens.
Verdict DecideAfterPropertyObject(Facts& f, DecisionProgress& progress, PolicyManager* manager) {
  const auto fail = [&](const wchar_t* wszMessage) {
    PLUGIN_LOG(L"%s", wszMessage);
    return AnswerByLockSetting(progress.bLocked);
  };

  if (QueryPropertyFact(f.pPropertyObject, PolicyPropertyQuery_CloudQueryStatus,
                        &f.dwCloudStatus, sizeof(f.dwCloudStatus), &f.dwOutValue,
                        &f.dwOutNeeded) != 0 ||
      f.dwCloudStatus == 0)
    return fail(L"pPropertyObject->QueryFunc(pPropertyObject->Handle, "
                L"PolicyPropertyQuery_CloudQueryStatus, ...) error");
  if (QueryFileFact(f.pFileQueryInfo, FilePolicyQuery_SafeProperty, &f.dwProcSecLevel,
                    sizeof(f.dwProcSecLevel), &f.dwOutValue, &f.dwOutNeeded) != 0)
    return fail(L"pFileQueryInfo->Func(pFileQueryInfo->FileHandle, PolicyProcess_Type_OPT, "
                L"FilePolicyQuery_SafeProperty, ...) error");
  if (QueryFileText(f.pFileQueryInfo, f.procPath) != 0)
    return fail(L"pFileQueryInfo->Func(pFileQueryInfo->FileHandle, PolicyProcess_Type_OPT, "
                L"FilePolicyQuery_FilePath, ...) error");
  if (!GetObject(manager, PolicyObject_NotifyInfo, &f.pNotifyObject))
    return fail(L"manager->QueryFunc(manager->Manager, PolicyObject_NotifyInfo, ...) error");

  if (QueryNotifyFact(f.pNotifyObject, NotifyPolicyQuery_DataType, &f.dwDataType,
                      sizeof(f.dwDataType), &f.dwOutValue, &f.dwOutNeeded) != 0)
    return fail(L"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_DataType, ...) "
                L"error");
  if (f.dwDataType != enumNotify_Type_Registry)
    return fail(L"(EnumNotifyType)dwDataType != enumNotify_Type_Registry");
  if (QueryNotifyFact(f.pNotifyObject, NotifyPolicyQuery_OptType, &f.dwRegOptType,
                      sizeof(f.dwRegOptType), &f.dwOutValue, &f.dwOutNeeded) != 0)
    return fail(L"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_OptType, ...) "
                L"error");
  if (f.dwRegOptType != enumNotify_Opt_ModifyValue) {
    // The object's function was called a moment ago, so its field is readable.
    PLUGIN_LOG(L"Function: %p, dwRegOptType: %d != enumNotify_Opt_ModifyValue",
               reinterpret_cast<void*>(f.pNotifyObject->Func), f.dwRegOptType);
    return AnswerByLockSetting(progress.bLocked);
  }
  if (QueryNotifyText(f.pNotifyObject, NotifyPolicyQuery_RegPath, f.regPath) != 0)
    return fail(L"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegPath, ...) "
                L"error");
  if (QueryNotifyText(f.pNotifyObject, NotifyPolicyQuery_RegValueName, f.valueName) != 0)
    return fail(L"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegValueName, "
                L"...) error");
  if (QueryNotifyText(f.pNotifyObject, NotifyPolicyQuery_RegValue, f.value) != 0)
    return fail(L"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegValue, ...) "
                L"error");
  if (QueryNotifyFact(f.pNotifyObject, NotifyPolicyQuery_RegOPTPid, &f.dwPid, sizeof(f.dwPid),
                      &f.dwOutValue, &f.dwOutNeeded) != 0)
    return fail(L"pNotifyObject->Func(pNotifyObject->Handle, NotifyPolicyQuery_RegOPTPid, ...) "
                L"error");
  if (QueryFileFact(f.pFileQueryInfo, FilePolicyQuery_MD5, f.byProcMd5, sizeof(f.byProcMd5),
                    &f.dwOutValue, &f.dwOutNeeded) != 0)
    return fail(L"pFileQueryInfo->Func(pFileQueryInfo->FileHandle, PolicyProcess_Type_OPT, "
                L"FilePolicyQuery_MD5, ...) error");

  // Every fact is read: the engine may show its pop-up. The property is never set back.
  const std::uint32_t dwPopWnd = kPopWndOn;
  if (SetPropertyValue(f.pPropertyObject, PolicyPropertyQuery_PopWnd, &dwPopWnd,
                       sizeof(dwPopWnd)) != 0)
    return fail(L"pPropertyObject->SetFunc(pPropertyObject->Handle, PolicyPropertyQuery_PopWnd, "
                L"...) error");

  // A key of the 32-bit view named through Wow6432Node is read in the 64-bit view when this
  // 32-bit process runs on 64-bit Windows; the path keeps its letter case for every other use.
  const std::wstring wszRegPath(TextOf(f.regPath));
  const DWORD bWow64Key = NamesWow6432Node(wszRegPath) && IsCurrentProcessWow64() ? 1 : 0;

  ReadLockHomepage(&progress.bLocked);

  // A locked start page shows the locked page instead of the current text, so the registry is
  // not read then: its access-list repair would change a user's key for a text nobody sees.
  std::wstring wszCurValue;
  if (progress.bLocked) {
    ReadHomepage(wszCurValue);
  } else {
    GetRegStringValue(wszRegPath, std::wstring(TextOf(f.valueName)), wszCurValue, bWow64Key);
  }

  TipsRequestFacts facts;
  facts.procPath = TextOf(f.procPath);
  facts.procMd5 = f.byProcMd5;
  facts.dwProcSecLevel = f.dwProcSecLevel;
  facts.dwBusinessInfo = progress.bLocked;
  facts.opt = f.dwRegOptType;
  facts.dwPid = f.dwPid;
  facts.regPath = wszRegPath.c_str();
  facts.valueName = TextOf(f.valueName);
  facts.value = TextOf(f.value);
  facts.curValue = wszCurValue.c_str();
  IETIPS_NOTIFY_DATA request;
  FillTipsRequest(facts, request);

  IETIPS_REPLY_DATA reply = {};
  if (!HipsUserQuery(request, reply) || reply.eUserReply == kReplyByLockSetting)
    return AnswerByLockSetting(progress.bLocked);

  Verdict verdict;
  verdict.kind = Verdict::Kind::kUserReply;
  verdict.dwAction = reply.eUserReply;
  verdict.bSetLogEvent = reply.bNeedLog != 0;
  return verdict;
}

Verdict Decide(PolicyManager* manager, DecisionProgress& progress) {
  Facts f;
  if (!GetObject(manager, PolicyObject_FileInfo, &f.pFileQueryInfo)) {
    PLUGIN_LOG(L"manager->QueryFunc(manager->Manager, PolicyObject_FileInfo, ...) error");
    return AnswerByLockSetting(progress.bLocked);
  }
  if (!GetObject(manager, PolicyObject_PolicyProperty, &f.pPropertyObject)) {
    // The one failure the engine gets no answer for.
    PLUGIN_LOG(L"manager->QueryFunc(manager->Manager, PolicyObject_PolicyProperty, ...) error");
    return Verdict{};
  }
  progress.bVerdictDue = true;
  return DecideAfterPropertyObject(f, progress, manager);
}

}  // namespace

void StartPageDefAction(PolicyManager* manager, DefActionResult* result,
                        DecisionProgress& progress) {
  PLUGIN_LOG(L"IEStartPageDefAction call in");
  if (manager != nullptr && result != nullptr) {
    const Verdict verdict = Decide(manager, progress);
    WriteVerdict(verdict, result);
    progress.bVerdictWritten = true;
  }
  PLUGIN_LOG(L"IEStartPageDefAction call out");
}

}  // namespace startpage_guard

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/HipsUserQuery.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IPCSend.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsRequest.h"
#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/PluginLog.h"

namespace {

bool SendAndReadReply(const IETIPS_NOTIFY_DATA& request, IETIPS_REPLY_DATA& reply) {
  try {
    std::string answer;
    const LONG status = IPCSend(&request, &answer);
    if (status < 0) return false;
    return ReadTipsReply(answer.data(), answer.size(), reply);
  } catch (const std::exception&) {
    return false;  // the answer could not be held: no reply
  }
}

// The characters of a text field up to its NUL, never more than the field holds: the engine's
// texts reach the request through the copy rule, but a record filled another way may hold no
// NUL, and "%s" would then read on past the field.
int FieldLength(const tips_wchar_t (&field)[kTipsTextChars]) {
  int cch = 0;
  while (cch < static_cast<int>(kTipsTextChars) && field[cch] != 0) ++cch;
  return cch;
}
}  // namespace

bool HipsUserQuery(const IETIPS_NOTIFY_DATA& request, IETIPS_REPLY_DATA& reply) {
  // The front-end cuts each whole line at its buffer; the precision bounds what is read.
  PLUGIN_LOG(L"1-HipsUserQuery is call IETIPS_NOTIFY_DATA dwDataType=%d, eNotifyTipsType=%d, "
             L"tszCompanyInfo=%.*s, tszProcPath=%.*s, tszProcSign=%.*s, dwProcSecLevel=%d, "
             L"dwBusinessInfo=%d",
             request.dwDataType, request.eNotifyTipsType, FieldLength(request.tszCompanyInfo),
             request.tszCompanyInfo, FieldLength(request.tszProcPath), request.tszProcPath,
             FieldLength(request.tszProcSign), request.tszProcSign, request.dwProcSecLevel,
             request.dwBusinessInfo);
  PLUGIN_LOG(L"2-HipsUserQuery is call IETIPS_NOTIFY_DATA opt=%d, dwPid=%d, wszRegPath=%.*s, "
             L"wszValueName=%.*s, wszValue=%.*s, wszCurValue=%.*s",
             request.opt, request.dwPid, FieldLength(request.wszRegPath), request.wszRegPath,
             FieldLength(request.wszValueName), request.wszValueName,
             FieldLength(request.wszValue), request.wszValue, FieldLength(request.wszCurValue),
             request.wszCurValue);

  if (SendAndReadReply(request, reply)) {
    PLUGIN_LOG(L"[HipsUserQuery] return success bBlock=%d, bNeedLog=%d, eUserReply=%d",
               reply.bBlock, reply.bNeedLog, reply.eUserReply);
    return true;
  }
  PLUGIN_LOG(L"[HipsUserQuery] return failed bBlock=%d, bNeedLog=%d, eUserReply=%d",
             reply.bBlock, reply.bNeedLog, reply.eUserReply);
  return false;
}

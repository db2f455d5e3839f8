// The testbed VXIpc.dll's test controls: switches that make its operations fail, and a
// record of what it was asked and of the references it handed out. Tests reach these through
// GetProcAddress; other processes set the switches through the environment variable
// VXIPC_TEST_SWITCHES, read when the library loads and again at every GetVXIpcManager and
// every CreatePipe, so that a host may change them between two requests. Each read replaces
// the switches (an empty value clears them); while the variable is unset they stay as they
// are, whether they came from the variable or from VXIpcTestConfigure. Across processes, the
// library also keeps "VXIpc.txt" in the folder TESTBED_LIBRARY_RECORD names: its attach, its
// detach, and every call that reaches it after its detach (testbed/libraryrecord/LibraryRecord.h).
//   nullmanager          GetVXIpcManager answers null
//   createpipe=<status>  CreatePipe answers <status> and makes no pipe
//   nopipe               CreatePipe answers 0 and stores no pipe
//   send=<status>        SendRequest answers <status> without sending
//   noresponse           SendRequest sends, then answers 0 and stores no response
//   getdata=<status>     GetData answers <status> and gives nothing
//   datasize=<n>         GetData gives the response's data with the size <n> claimed for it
//   getdataok=<status>   GetData gives the response's data and answers <status> (not negative)
//   waitms=<n>           SendRequest waits at most <n> ms for the answer, whatever time-out
//                        it was asked (the record and the request keep the one asked): for
//                        tests of what follows a time-out rather than of its length
//   raise-attach         DllMain raises in process attach (Wine's loader catches it:
//                        LoadLibrary answers NULL with error 998)
//   raise-manager        GetVXIpcManager raises
//   raise-createpipe     CreatePipe raises, after recording the call
//   raise-send           SendRequest raises, after recording the call
//   raise-geterrorcode   a response's GetErrorCode raises
//   raise-getdata        a response's GetData raises
//   raise-release        the Release of a pipe or a response raises, before it counts (the
//                        reference stays)
//   raise-after-send     SendRequest does all its work (the response stored, when it makes
//                        one) and then raises instead of returning
//   raise-after-geterrorcode  a response's GetErrorCode stores the code, then raises
//   raise-after-getdata  a response's GetData stores the data pointer and size, then raises
// Each raise is the structured exception EXCEPTION_ACCESS_VIOLATION (0xC0000005), raised as a
// faulting library would, where the library holds no lock. A raise word may name the code
// to raise instead, "raise-send=0x40010006"; the last code named serves every raise word.
// separated by ';', statuses and codes in decimal or 0x hexadecimal.
// The pipe path is "\\.\pipe\<name>" unless VXIPC_PIPE_PATH names another, read at each
// CreatePipe.
#pragma once

#include <cstdint>

struct VXIpcTestSwitches {
  std::uint32_t nullManager;
  std::uint32_t failCreatePipe;
  std::int32_t createPipeResult;
  std::uint32_t createPipeStoresNothing;
  std::uint32_t failSendRequest;
  std::int32_t sendRequestResult;
  std::uint32_t sendStoresNoResponse;
  std::uint32_t failGetData;
  std::int32_t getDataResult;
  std::uint32_t claimDataSize;  // GetData claims claimedDataSize bytes of data
  std::uint32_t claimedDataSize;
  std::uint32_t raiseAttach;
  std::uint32_t raiseManager;
  std::uint32_t raiseCreatePipe;
  std::uint32_t raiseSend;
  std::uint32_t raiseGetErrorCode;
  std::uint32_t raiseGetData;
  std::uint32_t raiseRelease;
  std::uint32_t succeedGetData;  // GetData gives the data and answers getDataSuccessResult
  std::int32_t getDataSuccessResult;
  std::uint32_t raiseAfterSend;
  std::uint32_t raiseAfterGetErrorCode;
  std::uint32_t raiseAfterGetData;
  std::uint32_t raiseCode;  // the code every raise raises; 0: EXCEPTION_ACCESS_VIOLATION
  std::uint32_t waitMs;  // non-zero: SendRequest waits at most this long (see waitms)
};

struct VXIpcTestRecord {
  // References on the manager beyond the library's own.
  std::int32_t managerRefs;
  std::int32_t managerRefsDuringCreatePipe;
  std::uint32_t createPipeCalls;
  wchar_t lastPipeName[64];
  std::uint32_t lastCreateEndpoint[3];

  std::uint32_t pipesMade;
  std::uint32_t pipesAlive;
  std::uint32_t pipeReleases;
  std::uint32_t responsesMade;
  std::uint32_t responsesAlive;
  std::uint32_t responseReleases;
  // Stamps from one counter, taken when a pipe or a response was freed.
  std::uint32_t lastPipeFreedStamp;
  std::uint32_t lastResponseFreedStamp;

  std::uint32_t sendCalls;
  std::uint32_t lastSendEndpoint[3];
  std::uint32_t lastCommandId;
  std::uint32_t lastSize;
  std::uint32_t lastTimeoutMs;
  std::uint32_t lastFlags;
  std::int32_t lastSendResult;

  // Every pipe operation records its position and arguments here.
  std::uint32_t pipeOperationCalls;
  std::uint32_t lastOperationPosition;
  std::uint32_t lastOperationArgCount;
  std::uintptr_t lastOperationArgs[7];

  // The response made last: a test may release one that its caller was not handed.
  std::uintptr_t lastResponseMade;
};

// Exports (cdecl): void VXIpcTestConfigure(const VXIpcTestSwitches*), all zero for none;
// void VXIpcTestGetRecord(VXIpcTestRecord*); void VXIpcTestResetRecord().
using VXIpcTestConfigureFn = void (*)(const VXIpcTestSwitches*);
using VXIpcTestGetRecordFn = void (*)(VXIpcTestRecord*);
using VXIpcTestResetRecordFn = void (*)();

// The library's statuses of its own.
constexpr std::int32_t kVXIpcNotImplemented = static_cast<std::int32_t>(0x80004001);
constexpr std::int32_t kVXIpcInvalidArg = static_cast<std::int32_t>(0x80070057);
constexpr std::int32_t kVXIpcTimeout = static_cast<std::int32_t>(0x800705B4);
constexpr std::int32_t kVXIpcBrokenPipe = static_cast<std::int32_t>(0x8007006D);
constexpr std::int32_t kVXIpcMalformed = static_cast<std::int32_t>(0x8007000D);

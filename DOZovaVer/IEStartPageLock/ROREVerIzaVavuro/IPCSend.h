// Sends one request to the suite over its IPC library and hands back the answer's bytes.
#pragma once

#include <windows.h>

#include <string>

// Bytes sent from the request's address: one IETIPS_NOTIFY_DATA.
constexpr DWORD kIpcRequestSize = 5296;
constexpr DWORD kIpcCommandUserQuery = 1007001;
constexpr DWORD kIpcTimeoutMs = 5000;

// Sends the kIpcRequestSize bytes at pRequest and appends the response's data to
// *pOutBuffer, which is never cleared. Blocks until the answer or the time-out. The result
// is the last status obtained, negative on failure; a result that is not negative does not
// by itself mean that data were appended. *pOutBuffer is unchanged on every failure. A step
// that a fault stopped inside the library (the send, the error code, the data, the copy of
// the data) fails the call with seh::FaultStatus of the exception's code, always negative.
LONG IPCSend(const void* pRequest, std::string* pOutBuffer);

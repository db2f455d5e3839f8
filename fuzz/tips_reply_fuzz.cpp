// Fuzz target for reading the reply from the tray's answer: an answer of any length and
// content, held on the heap in exactly its own size so that reading past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "DOZovaVer/IEStartPageLock/ROREVerIzaVavuro/IeTipsRequest.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto answer = std::make_unique<std::uint8_t[]>(size);
  if (size) std::memcpy(answer.get(), data, size);
  IETIPS_REPLY_DATA reply;
  std::memset(&reply, 0x5A, sizeof(reply));
  IETIPS_REPLY_DATA before = reply;
  const bool read = ReadTipsReply(size ? answer.get() : nullptr, size, reply);
  check(read == (size >= 12));
  if (read) {
    check(std::memcmp(&reply, data, 12) == 0);
  } else {
    check(std::memcmp(&reply, &before, sizeof(reply)) == 0);
  }
  return 0;
}

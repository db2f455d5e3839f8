// Exception codes of every severity class, as a faulting outside library may raise them: the
// one table that every fault test crossing its outside calls with raised codes walks.
#pragma once

#include <cstdint>

namespace test_support {

struct raised_code {
  const char* name;
  std::uint32_t code;
};

// Bits 31-30 are the severity (error, warning, informational, success), bit 29 the customer
// bit. The codes with bit 31 clear are those a status test that reads only the sign would take
// for success.
inline constexpr raised_code kRaisedCodes[] = {
    {"error 0xC0000005, an access violation", 0xC0000005u},
    {"error 0xE06D7363, a C++ exception", 0xE06D7363u},
    {"warning 0x80000001, a guard page", 0x80000001u},
    {"informational 0x40010006, a debug print", 0x40010006u},
    {"informational 0x406D1388, a thread name", 0x406D1388u},
    {"success 0x00000001", 0x00000001u},
    {"success 0x0EEDFADE, another runtime's exception", 0x0EEDFADEu},
    {"customer bit 0x20000001", 0x20000001u},
};

// False when this system never hands the code, raised with RaiseException, to a frame-based
// handler, so that no guard can see it. Wine 8.0 continues the raiser of 0x406D1388 (the
// thread-name code) once the vectored handlers have seen it: RaiseException returns. Windows
// hands it to the frame-based handlers like any other code when no debugger takes it.
bool raise_reaches_frame_handlers(std::uint32_t code);

}  // namespace test_support

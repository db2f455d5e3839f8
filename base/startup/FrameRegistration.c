// The start-up object every DLL of the tree is linked with in place of the toolchain's
// crtbegin.o (project_own_frame_registration, cmake/FrameRegistration.cmake). It marks where
// the DLL's unwind tables (.eh_frame) begin and, at the DLL's start-up, registers them with the
// DLL's own unwinder, the static libgcc_eh linked into it; at the DLL's detach it takes them
// back. The toolchain's crtbegin.o looks the compiler's shared runtime up by its name
// (libgcc_s_dw2-1.dll) and, when another module of the process has loaded a library of that
// name, registers the tables with that library instead, where the DLL's own unwinder never
// looks, and calls its code: the DLL's first C++ exception then finds no handler and ends the
// process. This object looks nothing up and calls no other module.
//
// Compiled without unwind tables and without exceptions: the empty marker is the only thing
// this object puts into .eh_frame. The driver keeps its order (dllcrt2.o, this object, the
// DLL's objects and libraries, crtend.o), so the marker stands before the first table of the
// DLL's own code and of the libraries, and crtend.o's zero word ends them all.
#include <stdlib.h>

// libgcc's (unwind-dw2-fde.h); its record of one registration is opaque here.
struct object;
void __register_frame_info(const void* begin, struct object* ob);
void* __deregister_frame_info(const void* begin);

// The start of the unwind tables: no bytes of its own.
static const char __EH_FRAME_BEGIN__[] __attribute__((used, section(".eh_frame"), aligned(4))) =
    {};

// libgcc's record of this registration (struct object: six words in GCC 12, the 0x18 bytes
// crtbegin.o keeps for it), with ample room and the alignment of its widest member.
static union {
  void* words[32];
  long long alignment;
} frame_object;

void __gcc_deregister_frame(void) { __deregister_frame_info(__EH_FRAME_BEGIN__); }

// Called first of the DLL's constructors, from crtend.o's entry in .ctors.
void __gcc_register_frame(void) {
  __register_frame_info(__EH_FRAME_BEGIN__, (struct object*)&frame_object);
  atexit(__gcc_deregister_frame);
}

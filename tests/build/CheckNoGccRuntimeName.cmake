# Fails when BINARY carries the name of the compiler's shared runtime (libgcc_s...): the
# toolchain's start-up object (crtbegin.o) looks that library up by its name, registers the
# binary's unwind tables there and calls its code; the tree's own start-up object
# (base/startup/FrameRegistration.c) names no library at all.
file(STRINGS ${BINARY} found REGEX "[Ll][Ii][Bb][Gg][Cc][Cc]_[Ss]")
if(found)
  message(FATAL_ERROR "${BINARY} names the compiler's shared runtime: ${found}")
endif()
message(STATUS "${BINARY} names no libgcc_s")

# project_own_frame_registration(<target>)
# Links the DLL <target> with the tree's own start-up object (base/startup/FrameRegistration.c)
# in place of the toolchain's crtbegin.o: the DLL's unwind tables are registered with its own
# static unwinder, and nothing of the compiler's shared runtime (libgcc_s_dw2-1.dll) that
# another module of the process may have loaded is looked up or called. The object is copied
# into a folder of its own as crtbegin.o, and -B<folder>/ makes the driver take it there, in
# crtbegin.o's place of the usual order (dllcrt2.o, crtbegin.o, objects, libraries, crtend.o).
set(PROJECT_STARTUP_DIR ${CMAKE_BINARY_DIR}/startup)
set(PROJECT_STARTUP_OBJECT ${PROJECT_STARTUP_DIR}/crtbegin.o)

# base/CMakeLists.txt builds it (target frame_registration_startup).
function(project_own_frame_registration target)
  add_dependencies(${target} frame_registration_startup)
  target_link_options(${target} PRIVATE -B${PROJECT_STARTUP_DIR}/)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_STARTUP_OBJECT})
endfunction()

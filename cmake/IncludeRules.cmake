# project_check_includes(<folder> ALLOW <prefixes...>)
# Configure-time rule: every file under <folder> (relative to the project root) includes, by a
# quoted path from the root, only files under <folder> itself or one of the allowed prefixes.
# Any other quoted include of the project's own folders fails the configuration and names the
# file, the line and the include. Angle-bracket includes (system and third-party) are not ours
# and are not checked.
function(project_check_includes folder)
  cmake_parse_arguments(ARG "" "" "ALLOW" ${ARGN})
  set(allowed "${folder}/" ${ARG_ALLOW})
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/${folder}/*.h" "${PROJECT_SOURCE_DIR}/${folder}/*.hpp"
       "${PROJECT_SOURCE_DIR}/${folder}/*.c" "${PROJECT_SOURCE_DIR}/${folder}/*.cpp"
       "${PROJECT_SOURCE_DIR}/${folder}/*.inl" "${PROJECT_SOURCE_DIR}/${folder}/*.rc")
  set(violations "")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${file}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
      set(ok FALSE)
      foreach(prefix IN LISTS allowed)
        if(included MATCHES "(^|/)\\.\\.(/|$)")
          break()
        endif()
        string(FIND "${included}" "${prefix}" at)
        if(at EQUAL 0)
          set(ok TRUE)
        endif()
      endforeach()
      if(NOT ok)
        string(APPEND violations "\n  ${shown}: #include \"${included}\"")
      endif()
    endforeach()
  endforeach()
  if(violations)
    string(REPLACE ";" " " allowed_text "${allowed}")
    message(SEND_ERROR
      "${folder}/ may include only files under: ${allowed_text}. These includes break the "
      "rule:${violations}")
  endif()
endfunction()

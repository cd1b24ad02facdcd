# Writes vcs_stamp.h with the stamps and what git says about the source tree.
# Run at every build; the header is rewritten only when its text changes.
set(known 0)
set(rev "")
set(modified "false")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SRC} rev-parse HEAD OUTPUT_VARIABLE rev RESULT_VARIABLE r1
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(r1 EQUAL 0)
    set(known 1)
    execute_process(COMMAND ${GIT} -C ${SRC} status --porcelain
                    OUTPUT_VARIABLE st OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT st STREQUAL "")
      set(modified "true")
    endif()
  else()
    set(rev "")
  endif()
endif()
set(text "// Generated at build time.
#pragma once
#define VELTO_STAMP_VERSION \"${VERSION}\"
#define VELTO_STAMP_COMMIT \"${COMMIT}\"
#define VELTO_STAMP_BUILT \"${BUILT}\"
#define VELTO_VCS_KNOWN ${known}
#define VELTO_VCS_REVISION \"${rev}\"
#define VELTO_VCS_MODIFIED \"${modified}\"
")
file(CONFIGURE OUTPUT ${OUT} CONTENT "${text}" @ONLY)

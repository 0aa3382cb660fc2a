# Writes OUT, a source that defines the program's build id: the commit of the
# source folder SOURCE (with "-dirty" for uncommitted changes), or "unknown"
# outside a git checkout. Run at every build; OUT changes only when the id
# does, so nothing is rebuilt for it otherwise.
set(id unknown)
find_program(git_program git)
if(git_program)
  execute_process(COMMAND ${git_program} -C ${SOURCE} describe --always --dirty --abbrev=12 --exclude=*
    OUTPUT_VARIABLE described RESULT_VARIABLE result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(result EQUAL 0 AND described MATCHES "^[0-9a-f]+(-dirty)?$")
    set(id ${described})
  endif()
endif()
set(text "// Generated at build time: the commit the program was built from.\n#include \"record/program.h\"\n\nconst char* const ProgramBuild = \"${id}\";\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()

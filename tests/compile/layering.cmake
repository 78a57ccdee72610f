# The platform layer compiles with its own include path only: its headers are found there, the
# library's headers above it are not. Compiles two probes with the platform target's include
# directories: one including a platform header (must compile), one including a device-core
# header (must fail for want of that header).
set(flags -std=c++17 -fsyntax-only -x c++)
foreach(dir ${INCLUDES})
  list(APPEND flags -I${dir})
endforeach()

function(probe text result_var output_var)
  file(WRITE ${WORK_DIR}/probe.cpp "${text}\n")
  execute_process(COMMAND ${CXX} ${flags} ${WORK_DIR}/probe.cpp
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} ${rc} PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${WORK_DIR})
probe("#include \"XError.h\"\n#include \"Threads.h\"" rc out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a platform header does not compile on the platform's include path:\n${out}")
endif()
foreach(header AAudioDev.h KIVCatalogues.h AAudioDevInternal.h)
  probe("#include \"${header}\"" rc out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the platform layer can include ${header}, which lies above it")
  endif()
  if(NOT out MATCHES "${header}")
    message(FATAL_ERROR "including ${header} failed for another reason:\n${out}")
  endif()
endforeach()
message(STATUS "the platform layer sees only its own headers")

# XRaise and XErrorWith check their context pairs at compile time: each probe below is a
# mistake the C-style spellings take silently (undefined behaviour at run time) and must not
# compile; a correct call must.
set(flags -std=c++17 -fsyntax-only -x c++)
foreach(dir ${INCLUDES})
  list(APPEND flags -I${dir})
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})

function(probe body result_var output_var)
  file(WRITE ${WORK_DIR}/probe.cpp "#include <cstdint>\n#include \"XError.h\"\nvoid f(int64_t wide, double d) {\n(void)wide; (void)d;\n${body}\n}\n")
  execute_process(COMMAND ${CXX} ${flags} ${WORK_DIR}/probe.cpp
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} ${rc} PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

probe("XRaise(\"C\", XInt32{\"n\"}, int32_t{1}, XStr{\"s\"}, \"v\", XPtr{\"p\"}, &d, XInt32{\"u\"}, static_cast<uint16_t>(2));" rc out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a correct XRaise does not compile:\n${out}")
endif()

function(mistake what body says)
  probe("${body}" rc out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "XRaise compiles ${what}")
  endif()
  if(NOT out MATCHES "${says}")
    message(FATAL_ERROR "${what} fails for another reason:\n${out}")
  endif()
endfunction()

mistake("a 64-bit value for an int32 key" "XRaise(\"C\", XInt32{\"n\"}, wide);" "int32")
mistake("a string for an int32 key" "XRaise(\"C\", XInt32{\"n\"}, \"text\");" "int32")
mistake("a number for a str key" "XRaise(\"C\", XStr{\"s\"}, 5);" "str")
mistake("a double for a ptr key" "XRaise(\"C\", XPtr{\"p\"}, d);" "ptr")
mistake("a key without its value" "XRaise(\"C\", XInt32{\"n\"});" "pairs")
mistake("a bare string as a key" "XRaise(\"C\", \"int32 n\", 5);" "addPairs")
message(STATUS "XRaise refuses every mistaken pair list")

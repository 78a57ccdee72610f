# Installs the built library into a scratch prefix, then builds examples/ against it as a module
# author would (warnings are errors here) and runs the minimal host.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(PREFIX ${WORK_DIR}/prefix)

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(STEP_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/build -G ${GENERATOR}
     -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
     "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror")
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
set(ENV{LD_LIBRARY_PATH} "${PREFIX}/lib:${PREFIX}/lib/x86_64-linux-gnu:$ENV{LD_LIBRARY_PATH}")
step(${WORK_DIR}/build/minimal_host)
if(NOT STEP_OUTPUT MATCHES "minimal host ok")
  message(FATAL_ERROR "the minimal host printed: ${STEP_OUTPUT}")
endif()
message(STATUS "${STEP_OUTPUT}")

# Installs the build tree into WORK_DIR/prefix and builds the consumer twice:
# with find_package and with pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)

# pkg-config route: compile the same source by hand.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig:${prefix}/lib/x86_64-linux-gnu/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs rarazurorov
                  OUTPUT_VARIABLE pc RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know rarazurorov")
  endif()
  separate_arguments(pc UNIX_COMMAND "${pc}")
  separate_arguments(sflags UNIX_COMMAND "${flags}")
  run(${CXX_COMPILER} -std=c++17 ${sflags} ${CONSUMER_SOURCE}/consumer.cpp -o ${WORK_DIR}/consumer-pc ${pc})
  file(GLOB libdirs ${prefix}/lib ${prefix}/lib/*-linux-gnu)
  string(REPLACE ";" ":" ldpath "${libdirs}")
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${ldpath} ${WORK_DIR}/consumer-pc)
endif()

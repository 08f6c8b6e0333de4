# cmake -DBUILD_DIR=... -DCONSUMER_DIR=... -DWORK_DIR=... -DCXX=... -P RunPackageTest.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Only public headers are installed.
foreach(internal platform/zorvoPlatformThread.h platform/zorvoPlatformFile.h
    render/ShaderPreprocessor.h core/LzCompressor.h app/GestureRecognizer.h)
  if(EXISTS ${prefix}/include/zorvo/${internal})
    message(FATAL_ERROR "the internal header ${internal} was installed")
  endif()
endforeach()
if(NOT EXISTS ${prefix}/include/zorvo/zorvo.h OR NOT EXISTS ${prefix}/include/zorvo/core/Vec.h)
  message(FATAL_ERROR "public headers are missing from ${prefix}/include/zorvo")
endif()

# A host that finds the package and links the exported target.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/host -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/host)
run(${WORK_DIR}/host/zorvo_host)
if(NOT run_output MATCHES "host ok")
  message(FATAL_ERROR "the installed host printed: ${run_output}")
endif()

# The same host built from the pkg-config file, with the standard the README asks for.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig:${prefix}/lib/x86_64-linux-gnu/pkgconfig)
run(${PKG_CONFIG} --cflags --libs zorvo)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
file(GLOB libdirs LIST_DIRECTORIES true ${prefix}/lib ${prefix}/lib/x86_64-linux-gnu)
run(${CXX} -std=c++20 ${CONSUMER_DIR}/main.cpp -o ${WORK_DIR}/pc_host ${flags}
    -Wl,-rpath,${prefix}/lib)
run(${WORK_DIR}/pc_host)
if(NOT run_output MATCHES "host ok")
  message(FATAL_ERROR "the pkg-config host printed: ${run_output}")
endif()

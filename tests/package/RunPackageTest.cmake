# cmake -DBUILD_DIR=... -DCONSUMER_DIR=... -DREADME=... -DREADME_PROJECT_DIR=... -DWORK_DIR=...
#       -DCXX=... -P RunPackageTest.cmake
cmake_minimum_required(VERSION 3.25)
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

# The README's examples, exactly as written there: every ```cpp block right after a line
# "<!-- compiled by the package test: NAME -->" becomes NAME.cpp, compiled and linked through
# find_package and through pkg-config (running them needs a display and game files).
file(READ ${README} readme)
string(REGEX MATCHALL "<!-- compiled by the package test: [a-z0-9-]+ -->" marks "${readme}")
set(names "")
set(examples_dir ${WORK_DIR}/readme-examples)
foreach(mark ${marks})
  string(REGEX REPLACE "^<!-- compiled by the package test: ([a-z0-9-]+) -->$" "\\1" name "${mark}")
  if(name IN_LIST names)
    message(FATAL_ERROR "README.md marks two examples ${name}")
  endif()
  list(APPEND names ${name})
  string(FIND "${readme}" "${mark}\n```cpp\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md: no ```cpp fence on the line after ${mark}")
  endif()
  string(LENGTH "${mark}\n```cpp\n" skip)
  math(EXPR at "${at} + ${skip}")
  string(SUBSTRING "${readme}" ${at} -1 rest)
  string(FIND "${rest}" "\n```\n" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "README.md: the example ${name} has no closing fence")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} code)
  file(WRITE ${examples_dir}/${name}.cpp "${code}\n")
endforeach()
# The examples a game developer starts from must stay in the README.
foreach(required figure-host figure-authoring)
  if(NOT required IN_LIST names)
    message(FATAL_ERROR "README.md has lost its marked example ${required}")
  endif()
endforeach()
run(${CMAKE_COMMAND} -S ${README_PROJECT_DIR} -B ${WORK_DIR}/readme-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DEXAMPLES_DIR=${examples_dir})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/readme-build)
foreach(name ${names})
  if(NOT EXISTS ${WORK_DIR}/readme-build/${name})
    message(FATAL_ERROR "the README example ${name} was not built")
  endif()
  run(${CXX} -std=c++20 -Wall -Wextra -Werror ${examples_dir}/${name}.cpp
      -o ${WORK_DIR}/pc_${name} ${flags} -Wl,-rpath,${prefix}/lib)
endforeach()

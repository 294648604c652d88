# The plug-in's compile reads a floor as decimal digits and stops at any other text, with
# the message configure gives for it (CMake and Soong hand the floors over as written):
#   cmake -DCXX=COMPILER -DSOURCE_DIR=DIR -DGENERATED=DIR -P tests/floor_compile_check.cmake
cmake_minimum_required(VERSION 3.25)
function(compile_with floor text result errors)
  execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -I${SOURCE_DIR}/include -I${SOURCE_DIR}/src
                          -I${GENERATED} "-D${floor}=\"${text}\"" ${SOURCE_DIR}/src/build_settings.cpp
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  set(${result} ${rc} PARENT_SCOPE)
  set(${errors} "${err}" PARENT_SCOPE)
endfunction()
foreach(floor SMARTPA_MIN_SECURITY_VERSION SMARTPA_MIN_KEY_VERSION)
  foreach(text "0x10" "1+1" "4294967296" "-1" "")
    compile_with(${floor} "${text}" rc err)
    string(FIND "${err}" "${floor}: \"${text}\" is not a number from 0 to 4294967295" at)
    if(rc EQUAL 0 OR at EQUAL -1)
      message(FATAL_ERROR "${floor}=\"${text}\": status ${rc}, and not the message:\n${err}")
    endif()
  endforeach()
  compile_with(${floor} "010" rc err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${floor}=\"010\" does not compile:\n${err}")
  endif()
endforeach()

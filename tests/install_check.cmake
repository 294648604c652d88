# Installs the build into a staging folder (DESTDIR, under the prefix /opt/smartpa) and
# runs the installed smartpa-host on the example with the installed plug-in, whose NVRAM
# table library is found beside it. No installed binary, nor the build's plug-in, may
# carry a run path into the build folder or the checkout, nor an empty or relative entry
# (tests/run_paths.cmake).
#   cmake -DBUILD_DIR=DIR -DSOURCE_DIR=DIR -DSTAGE=DIR -DANDROID_LIBRARY_DIR=DIR
#         -DPLUGIN_LIBDIR=DIR -DCXX=COMPILER [-DEMULATOR=PROGRAM] -P tests/install_check.cmake
# PLUGIN_LIBDIR is the plug-in's folder below the prefix, as configured (lib/smartpa, or
# lib/MULTIARCH/smartpa with the prefix /usr).
include(${CMAKE_CURRENT_LIST_DIR}/run_paths.cmake)

function(check_run_path file expected)
  execute_process(COMMAND readelf -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -d ${file} failed")
  endif()
  string(REGEX MATCH "Library (rpath|runpath): \\[([^]]*)\\]" found "${dynamic}")
  if(NOT CMAKE_MATCH_2 STREQUAL expected)
    message(FATAL_ERROR "${file}: run path '${CMAKE_MATCH_2}', expected '${expected}'")
  endif()
endfunction()

set(prefix /opt/smartpa)
set(root ${STAGE}${prefix})
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(libdir ${root}/${PLUGIN_LIBDIR})
set(plugin ${libdir}/libaudiosmartpavyn.so)
if(NOT EXISTS ${plugin})
  message(FATAL_ERROR "no plug-in in ${libdir}")
endif()
# The installed headers are the whole interface: each compiles with nothing but them.
foreach(file kelv.h parser.h)
  file(WRITE ${STAGE}/include_${file}.cpp "#include <smartpa/${file}>\n")
  execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -I${root}/include ${STAGE}/include_${file}.cpp
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed smartpa/${file} does not compile alone:\n${err}")
  endif()
endforeach()
foreach(library audiosmartpavyn cutils nvram custom_nvram tinyalsa)
  if(EXISTS ${libdir}/lib${library}.so)
    check_run_path(${libdir}/lib${library}.so "$ORIGIN:${ANDROID_LIBRARY_DIR}")
  elseif(NOT library STREQUAL tinyalsa)  # a system tinyalsa is not ours to install
    message(FATAL_ERROR "lib${library}.so not installed")
  endif()
endforeach()
file(RELATIVE_PATH bin_to_lib ${root}/bin ${libdir})
foreach(tool smartpa-host smartpa-sign smartpa-tune)
  check_run_path(${root}/bin/${tool} "$ORIGIN:$ORIGIN/${bin_to_lib}:${ANDROID_LIBRARY_DIR}")
  # The build folder's copy is the same: nothing is rewritten, so nothing was padded.
  check_run_path(${BUILD_DIR}/${tool} "$ORIGIN:$ORIGIN/${bin_to_lib}:${ANDROID_LIBRARY_DIR}")
endforeach()
check_run_path(${BUILD_DIR}/libaudiosmartpavyn.so "$ORIGIN:${ANDROID_LIBRARY_DIR}")
smartpa_check_run_paths(${STAGE} FORBIDDEN ${SOURCE_DIR} ${BUILD_DIR} CHECKED installed)
list(LENGTH installed count)
if(count LESS 7)
  message(FATAL_ERROR "only ${count} installed binaries were checked: ${installed}")
endif()

separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
          ${emulator} ${root}/bin/smartpa-host --mode 1 --plugin ${plugin} --verbose
          --properties ${SOURCE_DIR}/examples/properties
          --nvram-dir ${SOURCE_DIR}/examples/nvram ${SOURCE_DIR}/examples/tuning.txt
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# CALIB_DCR from the example's NVRAM record: the plug-in opened the table library beside it.
if(NOT rc EQUAL 0 OR NOT out MATCHES "CALIB_DCR +224 +27262976 0x01A00000"
   OR NOT err MATCHES "plug-in ${plugin}, version 1.0.0")
  message(FATAL_ERROR "the installed smartpa-host (exit status ${rc}):\n${err}\n${out}")
endif()

# Without --plugin, the installed host finds the installed plug-in by itself.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
          ${emulator} ${root}/bin/smartpa-host --mode 1
          --properties ${SOURCE_DIR}/examples/properties
          --nvram-dir ${SOURCE_DIR}/examples/nvram ${SOURCE_DIR}/examples/tuning.txt
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err MATCHES "plug-in [^\n]*/smartpa/libaudiosmartpavyn.so, version 1.0.0")
  message(FATAL_ERROR "the installed smartpa-host without --plugin (exit status ${rc}):\n${err}\n${out}")
endif()

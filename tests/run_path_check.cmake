# Every binary the build makes keeps the rule of tests/run_paths.cmake; only the test
# programs and their fixtures (under tests/) may name the build folder, which they run in.
#   cmake -DBUILD_DIR=DIR -DSOURCE_DIR=DIR -P tests/run_path_check.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run_paths.cmake)
smartpa_check_run_paths(${BUILD_DIR}
  # What the install test stages is checked by that test.
  EXCLUDE "^${BUILD_DIR}/tests/install-stage/"
  FORBIDDEN ${SOURCE_DIR} ${BUILD_DIR}
  ALLOWED ${BUILD_DIR}/tests
  CHECKED checked)
# A scan that found nothing would pass: the plug-in and the tools must be among the files.
foreach(binary libaudiosmartpavyn.so smartpa-host smartpa-selftest)
  if(NOT "${BUILD_DIR}/${binary}" IN_LIST checked)
    message(FATAL_ERROR "${BUILD_DIR}/${binary} was not checked")
  endif()
endforeach()

# cmake --install [--prefix P]: the plug-in with the Linux layers it loads in
# LIBDIR/smartpa, the tools in BINDIR, the host's headers in INCLUDEDIR/smartpa. Run paths
# are $ORIGIN-relative or the system's Android library folder, so DESTDIR and a moved
# tree work alike.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(SMARTPA_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/smartpa)
set(_smartpa_libraries audiosmartpavyn cutils nvram custom_nvram)
if(NOT TINYALSA_FOUND)
  list(APPEND _smartpa_libraries tinyalsa_mixer)
endif()
set(_smartpa_tools smartpa-host smartpa-sign smartpa-tune)

# Every installed binary has one run path, in the build folder and installed alike: CMake
# pads a build run path that install rewrites with empty entries, and the loader takes an
# empty entry for the working folder. The libraries' holds in both, where the layers sit
# beside the plug-in; the tools' names the plug-in's folder of either (beside them, or
# LIBDIR/smartpa), which the sanitizers' builds need (see the README's Sanitizers).
file(RELATIVE_PATH SMARTPA_PLUGIN_DIR_FROM_BIN /${CMAKE_INSTALL_BINDIR} /${SMARTPA_INSTALL_LIBDIR})
set_target_properties(${_smartpa_libraries} ${_smartpa_tools} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
set_target_properties(${_smartpa_tools} PROPERTIES
  INSTALL_RPATH "$ORIGIN;$ORIGIN/${SMARTPA_PLUGIN_DIR_FROM_BIN};${ANDROID_LIBRARY_DIR}")
# The installed smartpa-host finds the installed plug-in there, from its own folder.
target_compile_definitions(smartpa-host PRIVATE SMARTPA_PLUGIN_DIR_FROM_BIN="${SMARTPA_PLUGIN_DIR_FROM_BIN}")

install(TARGETS ${_smartpa_libraries} LIBRARY DESTINATION ${SMARTPA_INSTALL_LIBDIR})
install(TARGETS ${_smartpa_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/kelv.h include/parser.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/smartpa)

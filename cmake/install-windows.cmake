# The Windows install: the program with Tcl/Tk's DLLs and script folders beside it, its
# icon among its own files, and an NSIS installer made by CPack with Debian's makensis
# from cmake/nsis/NSIS.template.in.
#   bin/ondrix-roblox-bridge.exe, bin/tcl86.dll, bin/tk86.dll, bin/zlib1.dll
#   lib/tcl8.6/, lib/tk8.6/            (where Tcl looks, relative to its DLL)
#   share/ondrix-roblox-bridge/icon.ico, and bridge.env with the distributor's client
#                                      (cmake/package-settings.cmake)
include(GNUInstallDirs)
install(TARGETS ondrix-roblox-bridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES resources/icon.ico DESTINATION ${BRIDGE_DATA_DIR})
include(cmake/package-settings.cmake)
bridge_install_package_settings(${BRIDGE_DATA_DIR})
# Tcl brings its own zlib1.dll, which tcl86.dll loads.
file(GLOB tcl_tk_dlls ${BRIDGE_WINDOWS_DEPS}/bin/tcl86*.dll ${BRIDGE_WINDOWS_DEPS}/bin/tk86*.dll
     ${BRIDGE_WINDOWS_DEPS}/bin/zlib1.dll)
install(FILES ${tcl_tk_dlls} DESTINATION ${CMAKE_INSTALL_BINDIR})
# Tcl's and Tk's builds keep their debug sections and symbol tables, which a DLL
# does not need (its exports have their own table); CPACK_STRIP_FILES strips only targets.
install(CODE "set(bridge_strip \"${CMAKE_STRIP}\")")
install(CODE "set(bridge_bin_dir \"${CMAKE_INSTALL_BINDIR}\")")
install(CODE [[
  file(GLOB dlls "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${bridge_bin_dir}/*.dll")
  foreach(dll IN LISTS dlls)
    execute_process(COMMAND "${bridge_strip}" --strip-all "${dll}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot strip ${dll}")
    endif()
  endforeach()
]])
install(DIRECTORY ${BRIDGE_WINDOWS_DEPS}/lib/tcl8.6 ${BRIDGE_WINDOWS_DEPS}/lib/tk8.6
        DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PATTERN "*.a" EXCLUDE PATTERN "tclConfig.sh" EXCLUDE PATTERN "tkConfig.sh" EXCLUDE
        PATTERN "demos" EXCLUDE PATTERN "images" EXCLUDE)

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME ondrix-roblox-bridge)
set(CPACK_PACKAGE_VENDOR Ondrix)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge from the Ondrix web app to Roblox")
set(CPACK_PACKAGE_FILE_NAME ondrix-roblox-bridge-${PROJECT_VERSION}-win64-setup)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Ondrix Roblox Bridge")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "OndrixRobloxBridge")
set(CPACK_PACKAGE_EXECUTABLES ondrix-roblox-bridge "Ondrix Roblox Bridge")
set(CPACK_STRIP_FILES ON)
set(CPACK_NSIS_PACKAGE_NAME "Ondrix Roblox Bridge")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# For the template: the icon with every size, the copyright's years and the script
# that signs when a certificate is given.
set(CPACK_BRIDGE_ICON ${BRIDGE_WINDOWS_ICON})
set(CPACK_BRIDGE_COPYRIGHT_YEARS ${BRIDGE_COPYRIGHT_YEARS})
set(CPACK_BRIDGE_SIGN_SCRIPT ${CMAKE_SOURCE_DIR}/scripts/sign-windows)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ${CMAKE_INSTALL_BINDIR})
set(CPACK_NSIS_URL_INFO_ABOUT "https://ondrix.ai")
set(CPACK_NSIS_HELP_LINK "https://ondrix.ai")
# No licence page: there is no licence text written for one. The uninstaller removes
# what was installed; the user's history (%USERPROFILE%\.ondrix) and settings
# (%APPDATA%\ondrix-roblox-bridge) are the user's and stay.
# CPack takes the NSIS template from cmake/nsis/ first.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_SOURCE_DIR}/cmake/nsis)
include(CPack)

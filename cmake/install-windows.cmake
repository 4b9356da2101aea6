# The Windows install: the program with Tcl/Tk's DLLs and script folders beside it, its
# icon among its own files, and an NSIS installer made by CPack with Debian's makensis.
#   bin/ondrix-roblox-bridge.exe, bin/tcl86t.dll, bin/tk86t.dll
#   lib/tcl8.6/, lib/tk8.6/            (where Tcl looks, relative to its DLL)
#   share/ondrix-roblox-bridge/icon.ico
include(GNUInstallDirs)
install(TARGETS ondrix-roblox-bridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES resources/icon.ico DESTINATION ${BRIDGE_DATA_DIR})
file(GLOB tcl_tk_dlls ${BRIDGE_WINDOWS_DEPS}/bin/tcl86*.dll ${BRIDGE_WINDOWS_DEPS}/bin/tk86*.dll)
install(FILES ${tcl_tk_dlls} DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${BRIDGE_WINDOWS_DEPS}/lib/tcl8.6 ${BRIDGE_WINDOWS_DEPS}/lib/tk8.6
        DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PATTERN "*.a" EXCLUDE PATTERN "tclConfig.sh" EXCLUDE PATTERN "tkConfig.sh" EXCLUDE
        PATTERN "demos" EXCLUDE PATTERN "images" EXCLUDE)
install(FILES resources/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ondrix-roblox-bridge
        RENAME copyright.txt)

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME ondrix-roblox-bridge)
set(CPACK_PACKAGE_VENDOR Ondrix)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge from the Ondrix web app to Roblox")
set(CPACK_PACKAGE_FILE_NAME ondrix-roblox-bridge-${PROJECT_VERSION}-win64-setup)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Ondrix Roblox Bridge")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "OndrixRobloxBridge")
set(CPACK_PACKAGE_EXECUTABLES ondrix-roblox-bridge "Ondrix Roblox Bridge")
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/resources/copyright)
set(CPACK_NSIS_PACKAGE_NAME "Ondrix Roblox Bridge")
set(CPACK_NSIS_DISPLAY_NAME "Ondrix Roblox Bridge")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON ${CMAKE_SOURCE_DIR}/resources/icon.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_SOURCE_DIR}/resources/icon.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\\\ondrix-roblox-bridge.exe)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ${CMAKE_INSTALL_BINDIR})
set(CPACK_NSIS_MUI_FINISHPAGE_RUN ondrix-roblox-bridge.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_URL_INFO_ABOUT "https://ondrix.ai")
# The uninstaller removes what was installed; the user's history (%USERPROFILE%\.ondrix)
# and settings (%APPDATA%\ondrix-roblox-bridge) are the user's and stay.
# CPack takes the NSIS template from cmake/nsis/ first.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_SOURCE_DIR}/cmake/nsis)
include(CPack)

# The Mac program: the application bundle "Ondrix Roblox Bridge.app" and the disk image
# CPack's DragNDrop generator makes of it:
#   Contents/MacOS/Ondrix Roblox Bridge        the program
#   Contents/Info.plist                        from resources/macos/Info.plist.in
#   Contents/Resources/                        icon.ico, ondrix-roblox-bridge.icns, the
#                                              package's bridge.env (the program's own
#                                              files: program_folder())
#   Contents/Frameworks/                       Homebrew's libraries, copied in on install
#   Contents/lib/tcl8.6, Contents/lib/tk8.6    Tk's scripts, where Tcl looks beside the binary
set(bridge_app "${BRIDGE_BUNDLE_NAME}.app")
set(bridge_icns ${CMAKE_BINARY_DIR}/generated/ondrix-roblox-bridge.icns)
add_custom_command(OUTPUT ${bridge_icns}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-icns ${CMAKE_SOURCE_DIR}/resources/icon.ico ${bridge_icns}
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/icon.ico ${CMAKE_SOURCE_DIR}/scripts/make-icns VERBATIM)
set(bridge_resources ${bridge_icns} ${CMAKE_SOURCE_DIR}/resources/icon.ico)
target_sources(ondrix-roblox-bridge PRIVATE ${bridge_resources})
set_source_files_properties(${bridge_resources} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
set_target_properties(ondrix-roblox-bridge PROPERTIES
  MACOSX_BUNDLE ON
  OUTPUT_NAME "${BRIDGE_BUNDLE_NAME}"
  MACOSX_BUNDLE_INFO_PLIST ${CMAKE_BINARY_DIR}/generated/Info.plist)

install(TARGETS ondrix-roblox-bridge BUNDLE DESTINATION .)
# Before the bundle is signed below: the signature covers Contents/Resources.
include(cmake/package-settings.cmake)
bridge_install_package_settings("${bridge_app}/Contents/Resources")
get_filename_component(tcl_library_dir ${TCL_LIBRARY} DIRECTORY)
install(DIRECTORY ${tcl_library_dir}/tcl8.6 ${tcl_library_dir}/tk8.6 DESTINATION "${bridge_app}/Contents/lib"
        PATTERN "*.a" EXCLUDE PATTERN "*.dylib" EXCLUDE PATTERN "tclConfig.sh" EXCLUDE
        PATTERN "tkConfig.sh" EXCLUDE PATTERN "demos" EXCLUDE)
install(CODE "set(bridge_app \"${bridge_app}\")")
install(CODE "set(bridge_oldest_macos \"${CMAKE_OSX_DEPLOYMENT_TARGET}\")")
install(CODE [[
  set(app "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${bridge_app}")
  # Homebrew's libraries go into the bundle, so it runs on a Mac without Homebrew.
  include(BundleUtilities)
  fixup_bundle("${app}" "" "")
  # Changed binaries lose their signatures, and Apple silicon runs no unsigned code:
  # the libraries first, then the bundle. With a Developer ID (BRIDGE_MACOS_SIGN_IDENTITY)
  # they get the hardened runtime and a secure time stamp, as notarization requires;
  # else an ad-hoc signature, for this Mac only.
  set(identity "$ENV{BRIDGE_MACOS_SIGN_IDENTITY}")
  if(identity)
    set(sign codesign --force --options runtime --timestamp --sign "${identity}")
  else()
    set(sign codesign --force --sign -)
  endif()
  file(GLOB libraries "${app}/Contents/Frameworks/*.dylib" "${app}/Contents/MacOS/*.dylib")
  foreach(binary IN LISTS libraries ITEMS "${app}")
    execute_process(COMMAND ${sign} "${binary}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "codesign failed for ${binary}")
    endif()
  endforeach()
  # Homebrew builds its libraries for the Mac they are built on, not for the oldest
  # macOS the plist names: such a library is named, so the claim can be made true
  # (libraries built with MACOSX_DEPLOYMENT_TARGET) or the plist's value raised.
  file(GLOB programs "${app}/Contents/MacOS/*")
  foreach(binary IN LISTS libraries programs)
    execute_process(COMMAND otool -l "${binary}" OUTPUT_VARIABLE load_commands ERROR_QUIET)
    if(load_commands MATCHES "minos ([0-9.]+)")
      set(needs "${CMAKE_MATCH_1}")
      if(needs VERSION_GREATER bridge_oldest_macos)
        message(WARNING "${binary} needs macOS ${needs}, newer than the bundle's "
                        "LSMinimumSystemVersion ${bridge_oldest_macos}")
      endif()
    endif()
  endforeach()
  # The disk image opens with a link to /Applications to drag the program onto.
  if(NOT EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/Applications")
    file(CREATE_LINK /Applications "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/Applications" SYMBOLIC)
  endif()
]])

set(CPACK_GENERATOR DragNDrop)
set(CPACK_PACKAGE_NAME ondrix-roblox-bridge)
set(CPACK_PACKAGE_VENDOR Ondrix)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge from the Ondrix web app to Roblox")
set(CPACK_PACKAGE_FILE_NAME ondrix-roblox-bridge-${PROJECT_VERSION}-macos)
set(CPACK_DMG_VOLUME_NAME "${BRIDGE_BUNDLE_NAME}")
set(CPACK_DMG_FORMAT UDZO)
include(CPack)

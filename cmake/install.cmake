# Installing like a desktop program (GNUInstallDirs), and the Debian package (CPack).
set(BRIDGE_PACKAGE_MAINTAINER "Ondrix <bridge@ondrix.ai>" CACHE STRING "Maintainer of the Debian package")

install(TARGETS ondrix-roblox-bridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES resources/icon.ico DESTINATION ${BRIDGE_DATA_DIR})
include(cmake/package-settings.cmake)
bridge_install_package_settings(${BRIDGE_DATA_DIR})
install(FILES resources/ai.ondrix.roblox_bridge.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(resources/ai.ondrix.roblox_bridge.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/resources/ai.ondrix.roblox_bridge.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/resources/ai.ondrix.roblox_bridge.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The menu icons: PNG images in the hicolor theme, scaled from the largest image in icon.ico.
find_program(BRIDGE_IMAGEMAGICK NAMES convert-im6.q16 convert)
if(BRIDGE_IMAGEMAGICK)
  set(icon_pngs "")
  foreach(size 16 22 24 32 48 64 128)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/ondrix-roblox-bridge.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${BRIDGE_IMAGEMAGICK} ${CMAKE_SOURCE_DIR}/resources/icon.ico -delete 0--2 -background none
              -resize ${size}x${size} -strip PNG32:${png}
      DEPENDS ${CMAKE_SOURCE_DIR}/resources/icon.ico VERBATIM)
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(bridge_icons ALL DEPENDS ${icon_pngs})
else()
  message(WARNING "ImageMagick not found: the install has no menu icons (scripts/setup installs it)")
endif()

# Debian's documentation files: copyright, and the changelog and manual page compressed.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/ondrix-roblox-bridge)
install(FILES resources/copyright DESTINATION ${doc_dir})
execute_process(COMMAND date -u -R -d "${BRIDGE_RELEASE_DATE}" OUTPUT_VARIABLE BRIDGE_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(resources/changelog.in ${CMAKE_BINARY_DIR}/resources/changelog @ONLY)
configure_file(resources/ondrix-roblox-bridge.1 ${CMAKE_BINARY_DIR}/resources/ondrix-roblox-bridge.1 COPYONLY)
foreach(file changelog ondrix-roblox-bridge.1)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/resources/${file}.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/resources/${file}
    DEPENDS ${CMAKE_BINARY_DIR}/resources/${file} VERBATIM)
endforeach()
add_custom_target(bridge_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/resources/changelog.gz
                                          ${CMAKE_BINARY_DIR}/resources/ondrix-roblox-bridge.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/resources/changelog.gz DESTINATION ${doc_dir})
install(FILES ${CMAKE_BINARY_DIR}/resources/ondrix-roblox-bridge.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ondrix-roblox-bridge)
set(CPACK_PACKAGE_VENDOR Ondrix)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge from the Ondrix web app to Roblox")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)  # xdg-open opens the browser and Roblox Studio
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BRIDGE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A small desktop program that runs beside the Ondrix web app, where people
generate 3D models. It connects the user's Roblox account and uploads a
generated model to it in one action, keeps an upload history and shows what
it is doing in a small window.")
include(CPack)

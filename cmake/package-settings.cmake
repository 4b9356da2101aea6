# The distributor's OAuth client in the package's own bridge.env, so that an install can
# connect without a settings file of its own. Written when the package is made
# (scripts/package, package-windows, package-macos; checked by scripts/package-settings)
# from BRIDGE_ROBLOX_CLIENT_ID and, only for a confidential registration,
# BRIDGE_ROBLOX_CLIENT_SECRET. Readable by everyone; with a secret by its owner and group
# only (the Debian package gives it to the group users, cmake/debian/postinst). Without
# a client ID there is no such file. The environment is read at install time, so a
# secret never lands in CMakeCache.txt.
function(bridge_install_package_settings destination)
  install(CODE "set(bridge_settings_dir \"${destination}\")")
  install(CODE [[
    set(id "$ENV{BRIDGE_ROBLOX_CLIENT_ID}")
    set(secret "$ENV{BRIDGE_ROBLOX_CLIENT_SECRET}")
    if(id)
      set(file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${bridge_settings_dir}/bridge.env")
      message(STATUS "Installing: ${file}")
      file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${bridge_settings_dir}")
      file(REMOVE "${file}")
      # Narrowed while still empty: the secret is never in a file others may read.
      file(TOUCH "${file}")
      if(secret)
        file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
      else()
        file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      endif()
      file(APPEND "${file}" "# The OAuth client of this package, written when it was made.\nROBLOX_CLIENT_ID=${id}\n")
      if(secret)
        file(APPEND "${file}" "ROBLOX_CLIENT_SECRET=${secret}\n")
      endif()
    endif()
  ]])
endfunction()

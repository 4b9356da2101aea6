# The libraries of the Windows build: those scripts/windows-deps built from third_party/
# (prefix BRIDGE_WINDOWS_DEPS), mingw's zlib, and Boost's and nlohmann's headers from
# Debian, which are the same for every target. The targets get the names the Linux
# build finds, so the rest of the build is shared.
if(NOT BRIDGE_WINDOWS_DEPS OR NOT EXISTS ${BRIDGE_WINDOWS_DEPS}/.complete)
  message(FATAL_ERROR "Set BRIDGE_WINDOWS_DEPS to the prefix printed by scripts/windows-deps")
endif()
list(APPEND CMAKE_PREFIX_PATH ${BRIDGE_WINDOWS_DEPS})

# Only the header folders of Boost and nlohmann from the host, never /usr/include whole
# (its C library headers are the host's).
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(folder boost nlohmann)
  if(NOT EXISTS ${host_headers}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${host_headers}/${folder} SYMBOLIC)
  endif()
endforeach()

# Windows 10 and later; Asio and Beast need Winsock.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN BOOST_ALL_NO_LIB)
# One self-contained program: the C and C++ run-times and winpthread linked in.
add_link_options(-static)

add_library(bridge_host_headers INTERFACE)
target_include_directories(bridge_host_headers SYSTEM INTERFACE ${host_headers})
target_link_libraries(bridge_host_headers INTERFACE ws2_32 mswsock)

add_library(nlohmann_json::nlohmann_json ALIAS bridge_host_headers)

# Boost.URL compiled from its sources in the headers, as Debian ships no mingw library.
add_library(bridge_boost_url STATIC ${CMAKE_SOURCE_DIR}/cmake/boost_url_sources.cpp)
target_link_libraries(bridge_boost_url PUBLIC bridge_host_headers)
target_compile_options(bridge_boost_url PRIVATE -w)
add_library(Boost::url ALIAS bridge_boost_url)

set(OPENSSL_ROOT_DIR ${BRIDGE_WINDOWS_DEPS})
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)

find_package(CURL CONFIG REQUIRED)  # static, over Schannel
find_package(ZLIB REQUIRED)
find_package(libzip CONFIG REQUIRED)
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
target_link_libraries(PkgConfig::LIBZIP INTERFACE libzip::zip)
find_package(Threads REQUIRED)

# Tcl and Tk as DLLs through their import libraries; their script folders ship beside.
find_path(TCL_INCLUDE_PATH tcl.h REQUIRED)
set(TK_INCLUDE_PATH ${TCL_INCLUDE_PATH})
find_library(TCL_LIBRARY NAMES tcl86t tcl86 REQUIRED NAMES_PER_DIR)
find_library(TK_LIBRARY NAMES tk86t tk86 REQUIRED NAMES_PER_DIR)

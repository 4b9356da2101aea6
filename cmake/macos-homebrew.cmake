# The Mac build's libraries from Homebrew (scripts/setup-macos). Several formulae are
# keg-only (tcl-tk@8, curl, openssl@3), so their prefixes are added to the search, and
# Tcl/Tk is taken from tcl-tk@8 alone: never macOS's own deprecated Tcl/Tk framework.
set(CMAKE_FIND_FRAMEWORK LAST)
find_program(BRIDGE_BREW brew)
if(BRIDGE_BREW)
  foreach(formula tcl-tk@8 curl openssl@3 libzip boost nlohmann-json meshoptimizer googletest)
    execute_process(COMMAND ${BRIDGE_BREW} --prefix ${formula} OUTPUT_VARIABLE formula_prefix
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE brew_failed)
    if(NOT brew_failed AND IS_DIRECTORY "${formula_prefix}")
      list(APPEND CMAKE_PREFIX_PATH ${formula_prefix})
      if(formula STREQUAL "tcl-tk@8")
        set(BRIDGE_TCL_TK_PREFIX ${formula_prefix})
      endif()
    endif()
  endforeach()
endif()
if(NOT BRIDGE_TCL_TK_PREFIX)
  message(FATAL_ERROR "Tcl/Tk 8.6 from Homebrew not found: run scripts/setup-macos")
endif()
find_path(TCL_INCLUDE_PATH tcl.h PATHS ${BRIDGE_TCL_TK_PREFIX}/include PATH_SUFFIXES tcl-tk tcl8.6 NO_DEFAULT_PATH)
find_path(TK_INCLUDE_PATH tk.h PATHS ${BRIDGE_TCL_TK_PREFIX}/include PATH_SUFFIXES tcl-tk tk8.6 NO_DEFAULT_PATH)
find_library(TCL_LIBRARY NAMES tcl8.6 tcl86 PATHS ${BRIDGE_TCL_TK_PREFIX}/lib NO_DEFAULT_PATH)
find_library(TK_LIBRARY NAMES tk8.6 tk86 PATHS ${BRIDGE_TCL_TK_PREFIX}/lib NO_DEFAULT_PATH)

# FLTK (1.3 or 1.4) as its own fltk-config describes it, as the imported target Fltk::Fltk (with
# the image library): the include folders, definitions and other options of `--cxxflags`, and the
# libraries of `--ldflags`.
#
# FLTK's exported CMake targets are not used: Debian's copy of 1.3's names every program and
# library FLTK builds, fluid among them, and configuring fails when any one of those files is
# absent, although this project needs none of them but the libraries. fltk-config comes with the
# headers and libraries in libfltk1.3-dev and libfltk1.4-dev, and is FLTK's documented way to
# build against it. Its `--includedir` is not used: 1.4's prints nothing, and 1.4's headers need
# cairo's include folders besides, which only `--cxxflags` gives.
find_program(FLTK_CONFIG_EXECUTABLE fltk-config)
if(FLTK_CONFIG_EXECUTABLE)
  execute_process(COMMAND ${FLTK_CONFIG_EXECUTABLE} --version
                  OUTPUT_VARIABLE FltkConfig_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${FLTK_CONFIG_EXECUTABLE} --cxxflags
                  OUTPUT_VARIABLE _fltk_cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${FLTK_CONFIG_EXECUTABLE} --use-images --ldflags
                  OUTPUT_VARIABLE _fltk_link OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(_fltk_cxxflags UNIX_COMMAND "${_fltk_cxxflags}")
  separate_arguments(_fltk_link UNIX_COMMAND "${_fltk_link}")

  # fltk-config repeats itself (1.3's names most folders three times), and 1.3's names the folders
  # of libraries it was built with whose headers its own do not include, cairo's among them, which
  # need not be installed: a folder that is not there is left out.
  set(_fltk_include "")
  set(_fltk_definitions "")
  set(_fltk_options "")
  foreach(_flag IN LISTS _fltk_cxxflags)
    if(_flag MATCHES "^-I(.+)")
      if(IS_DIRECTORY "${CMAKE_MATCH_1}")
        list(APPEND _fltk_include "${CMAKE_MATCH_1}")
      endif()
    elseif(_flag MATCHES "^-D(.+)")
      list(APPEND _fltk_definitions "${CMAKE_MATCH_1}")
    else()
      list(APPEND _fltk_options "${_flag}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _fltk_include)
  list(REMOVE_DUPLICATES _fltk_definitions)
  list(REMOVE_DUPLICATES _fltk_options)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(FltkConfig
  REQUIRED_VARS FLTK_CONFIG_EXECUTABLE _fltk_link
  VERSION_VAR FltkConfig_VERSION)

if(FltkConfig_FOUND AND NOT TARGET Fltk::Fltk)
  # An imported target's include folders are the system's, so warnings in FLTK's headers, or in
  # cairo's, are not the project's.
  add_library(Fltk::Fltk INTERFACE IMPORTED)
  set_target_properties(Fltk::Fltk PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_fltk_include}"
    INTERFACE_COMPILE_DEFINITIONS "${_fltk_definitions}"
    INTERFACE_COMPILE_OPTIONS "${_fltk_options}"
    INTERFACE_LINK_LIBRARIES "${_fltk_link}")
endif()

# FLTK 1.3 as its own fltk-config describes it, as the imported target Fltk::Fltk (with the image
# library).
#
# FLTK 1.3's exported CMake targets are not used: Debian's copy names every program and library
# FLTK builds, fluid among them, and configuring fails when any one of those files is absent,
# although this project needs none of them but the libraries. fltk-config comes with the headers
# and libraries in libfltk1.3-dev and is FLTK 1.3's documented way to build against it.
find_program(FLTK_CONFIG_EXECUTABLE fltk-config)
if(FLTK_CONFIG_EXECUTABLE)
  execute_process(COMMAND ${FLTK_CONFIG_EXECUTABLE} --version
                  OUTPUT_VARIABLE FltkConfig_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${FLTK_CONFIG_EXECUTABLE} --includedir
                  OUTPUT_VARIABLE _fltk_include OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${FLTK_CONFIG_EXECUTABLE} --use-images --ldflags
                  OUTPUT_VARIABLE _fltk_link OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(_fltk_link UNIX_COMMAND "${_fltk_link}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(FltkConfig
  REQUIRED_VARS FLTK_CONFIG_EXECUTABLE _fltk_include _fltk_link
  VERSION_VAR FltkConfig_VERSION)

if(FltkConfig_FOUND AND NOT TARGET Fltk::Fltk)
  add_library(Fltk::Fltk INTERFACE IMPORTED)
  set_target_properties(Fltk::Fltk PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_fltk_include}"
    INTERFACE_LINK_LIBRARIES "${_fltk_link}")
endif()

# Installation into the usual places of a desktop system, and the Debian package that cpack makes
# of it. `cmake --install build` installs under CMAKE_INSTALL_PREFIX (/usr/local unless told); the
# package installs under /usr.
include(GNUInstallDirs)

# The program's identity on the desktop: the desktop entry, the AppStream component and the icon
# are all named after it.
set(THREADDEMO_APP_ID io.github.threaddemo.ThreadDemo)
set(THREADDEMO_HOMEPAGE https://github.com/threaddemo/threaddemo)
set(THREADDEMO_AUTHORS "The threaddemo authors")
set(THREADDEMO_MAINTAINER "${THREADDEMO_AUTHORS} <threaddemo@users.noreply.github.com>")

set(_resources ${PROJECT_SOURCE_DIR}/resources)
set(_generated ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_generated})

install(TARGETS threaddemo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS threaddemo-accessibility LIBRARY DESTINATION ${THREADDEMO_MODULE_INSTALL_DIR})
install(FILES ${_resources}/${THREADDEMO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_resources}/${THREADDEMO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The icon's images the program carries, drawn for each size, and the 32 x 32 one enlarged four
# times for software centres; the desktop entry names them by the application id.
foreach(_size 16 32 48 128)
  install(FILES ${_resources}/mainicon-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME ${THREADDEMO_APP_ID}.png)
endforeach()

# The manual page and the changelog go in compressed the way Debian wants them: gzip at its best,
# without a name or a time stamp in the header, so that the same text gives the same bytes. They
# are compressed when the project is configured, so that an install needs no build step of its
# own; a change to either file configures again.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
function(_threaddemo_gzip source target)
  execute_process(COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${source}
                  OUTPUT_FILE ${target} RESULT_VARIABLE _failed)
  if(_failed)
    message(FATAL_ERROR "Could not compress ${source}")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

_threaddemo_gzip(${_resources}/threaddemo.1 ${_generated}/threaddemo.1.gz)
_threaddemo_gzip(${_resources}/changelog ${_generated}/changelog.gz)
install(FILES ${_generated}/threaddemo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_generated}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The copyright file, in Debian's machine-readable format, made from LICENSE so that the two
# cannot drift apart: its notice line gives the Copyright field and the permission text from
# "Permission is hereby granted" on gives the License paragraph.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT _license MATCHES "Copyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE has no copyright notice")
endif()
set(_copyright_holders "${CMAKE_MATCH_1}")
string(FIND "${_license}" "Permission is hereby granted" _start)
if(_start LESS 0)
  message(FATAL_ERROR "LICENSE has no permission text")
endif()
string(SUBSTRING "${_license}" ${_start} -1 _permission)
string(STRIP "${_permission}" _permission)
# Continuation lines start with a space, and an empty line is written as a lone dot.
string(REPLACE "\n\n" "\n.\n" _permission "${_permission}")
string(REPLACE "\n" "\n " _permission "${_permission}")
file(WRITE ${_generated}/copyright.new
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${THREADDEMO_MAINTAINER}
Source: ${THREADDEMO_HOMEPAGE}

Files: *
Copyright: ${_copyright_holders}
License: Expat
 ${_permission}
")
configure_file(${_generated}/copyright.new ${_generated}/copyright COPYONLY)
install(FILES ${_generated}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. Its Depends field is worked out by dpkg-shlibdeps from the libraries the
# program links, so it follows whatever FLTK and XCB the build found, and adds the font below.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${THREADDEMO_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "${THREADDEMO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "teaching demo of counting with and without a worker thread")
set(CPACK_PACKAGE_DESCRIPTION
"A small program about threads. Its one window counts from 0 to 4,000,000
and draws every number. Counted on the window's own thread, the window
freezes until the count ends; counted on a worker thread, it stays
responsive, and the worker can be suspended and resumed.

The buttons are captioned in Russian.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# A package is for the Debian release it was built on: its libraries are that release's. Its
# version says which, as Debian's own updates for a release do: 1.0.0+deb12 for Debian 12,
# 1.0.0+deb13 for Debian 13, which sorts after it, so that an upgrade of the system brings the
# right one. The file is named after the version.
file(STRINGS /etc/os-release _os_release REGEX "^(ID|VERSION_ID)=")
if("ID=debian" IN_LIST _os_release AND _os_release MATCHES "VERSION_ID=\"?([0-9]+)")
  set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}+deb${CMAKE_MATCH_1}")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${THREADDEMO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${THREADDEMO_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's layout asks for MS Sans Serif, which the program draws with Liberation Sans: its
# lines are as high as the layout's and it has Cyrillic letters.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-liberation2)
# Screen readers reach the program over the accessibility bus, which desktops that have one run;
# without it the program runs as before.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS at-spi2-core)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)

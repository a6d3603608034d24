# Writes OUT, a resource script that gives a Windows program the 32 x 32, 16-colour icon of the
# XPM file IN under the name NAME: the icon directory (RT_GROUP_ICON) and the one image it lists
# (RT_ICON 1), a device-independent bitmap in 4 bits per pixel with its transparency mask. Every
# colour of the XPM must be one of the 16 standard colours, and "None" is transparent.
file(STRINGS "${IN}" lines REGEX "^\"")
list(POP_FRONT lines header)
string(REGEX MATCH "^\"([0-9]+) ([0-9]+) ([0-9]+) 1\"" _ "${header}")
set(width ${CMAKE_MATCH_1})
set(height ${CMAKE_MATCH_2})
set(colours ${CMAKE_MATCH_3})
if(NOT width EQUAL 32 OR NOT height EQUAL 32)
  message(FATAL_ERROR "${IN}: the icon must be 32 x 32 with one character per pixel")
endif()

# The standard 16 colours, in the order of the palette.
set(palette 000000 800000 008000 808000 000080 800080 008080 C0C0C0
            808080 FF0000 00FF00 FFFF00 0000FF FF00FF 00FFFF FFFFFF)
math(EXPR last "${colours} - 1")
foreach(i RANGE ${last})
  list(POP_FRONT lines entry)
  if(NOT entry MATCHES "^\"(.) c (None|#[0-9A-Fa-f]+)\",?$")
    message(FATAL_ERROR "${IN}: cannot read the colour '${entry}'")
  endif()
  set(key "${CMAKE_MATCH_1}")
  set(colour "${CMAKE_MATCH_2}")
  string(HEX "${key}" key)
  if(colour STREQUAL "None")
    set(index_${key} transparent)
  else()
    string(TOUPPER "${colour}" colour)
    string(SUBSTRING "${colour}" 1 -1 colour)
    list(FIND palette "${colour}" index)
    if(index LESS 0)
      message(FATAL_ERROR "${IN}: #${colour} is not one of the 16 standard colours")
    endif()
    set(index_${key} ${index})
  endif()
endforeach()

# The rows, bottom up, as colour indices (4 bits a pixel) and mask bits (1: transparent).
set(pixels "")
set(mask "")
list(REVERSE lines)
list(LENGTH lines rows)
if(NOT rows EQUAL 32)
  message(FATAL_ERROR "${IN}: expected 32 rows of pixels, found ${rows}")
endif()
foreach(row IN LISTS lines)
  string(REGEX REPLACE "^\"(.*)\",?$" "\\1" row "${row}")
  set(bits 0)
  foreach(x RANGE 31)
    string(SUBSTRING "${row}" ${x} 1 key)
    string(HEX "${key}" key)
    if(NOT DEFINED index_${key})
      message(FATAL_ERROR "${IN}: a pixel of no listed colour in '${row}'")
    endif()
    set(index ${index_${key}})
    math(EXPR bits "${bits} << 1")
    if(index STREQUAL transparent)
      set(index 0)
      math(EXPR bits "${bits} | 1")
    endif()
    list(APPEND pixels ${index})
  endforeach()
  # The mask's row: four bytes, the leftmost pixel in the top bit of the first.
  foreach(shift 24 16 8 0)
    math(EXPR byte "(${bits} >> ${shift}) & 255")
    list(APPEND mask ${byte})
  endforeach()
endforeach()

# The image: its header, the palette, the colour bits (two pixels a byte, the left one in the high
# half), the mask.
macro(add_word value)
  math(EXPR _low "(${value}) & 255")
  math(EXPR _high "((${value}) >> 8) & 255")
  list(APPEND bytes ${_low} ${_high})
endmacro()
macro(add_dword value)
  add_word("(${value}) & 65535")
  add_word("((${value}) >> 16) & 65535")
endmacro()
set(bytes "")
add_dword(40)      # size of the header
add_dword(32)      # width
add_dword(64)      # height of the colour bits and the mask together
add_word(1)        # planes
add_word(4)        # bits per pixel
add_dword(0)       # uncompressed
add_dword(640)     # size of the colour bits and the mask
add_dword(0)
add_dword(0)
add_dword(0)       # colours used: all 16
add_dword(0)
foreach(colour IN LISTS palette)
  foreach(start 4 2 0) # blue, green, red, then a zero
    string(SUBSTRING "${colour}" ${start} 2 channel)
    math(EXPR channel "0x${channel}")
    list(APPEND bytes ${channel})
  endforeach()
  list(APPEND bytes 0)
endforeach()
list(LENGTH pixels count)
math(EXPR pairs "${count} / 2 - 1")
foreach(i RANGE ${pairs})
  math(EXPR left "2 * ${i}")
  math(EXPR right "2 * ${i} + 1")
  list(GET pixels ${left} high)
  list(GET pixels ${right} low)
  math(EXPR byte "(${high} << 4) | ${low}")
  list(APPEND bytes ${byte})
endforeach()
list(APPEND bytes ${mask})
list(LENGTH bytes imageSize)

# Resource data is written as 16-bit words, low byte first.
function(as_words out)
  set(words "")
  list(LENGTH ARGN n)
  math(EXPR last "${n} / 2 - 1")
  foreach(i RANGE ${last})
    math(EXPR l "2 * ${i}")
    math(EXPR h "2 * ${i} + 1")
    list(GET ARGN ${l} low)
    list(GET ARGN ${h} high)
    math(EXPR word "(${high} << 8) | ${low}" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND words ${word})
  endforeach()
  list(JOIN words ", " words)
  set(${out} "${words}" PARENT_SCOPE)
endfunction()
as_words(image ${bytes})

set(bytes "")
add_word(0)            # reserved
add_word(1)            # an icon
add_word(1)            # one image
list(APPEND bytes 32 32 16 0)
add_word(1)            # planes
add_word(4)            # bits per pixel
add_dword(${imageSize})
add_word(1)            # the image's resource id
as_words(directory ${bytes})

file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\n"
  "// RT_GROUP_ICON (14): the icon's directory.\n${NAME} 14\n{\n  ${directory}\n}\n"
  "// RT_ICON (3): its one image.\n1 3\n{\n  ${image}\n}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)

# Writes OUT, a resource script that gives a Windows program the icon NAME with one image for each
# XPM file in IN (a list, smallest first): the icon's directory (RT_GROUP_ICON) and its images
# (RT_ICON 1, 2, ...), each a device-independent bitmap in 4 bits per pixel with its transparency
# mask. Each XPM is square, with one character per pixel; every colour must be one of the 16
# standard colours, and "None" is transparent.

# The standard 16 colours, in the order of the palette.
set(palette 000000 800000 008000 808000 000080 800080 008080 C0C0C0
            808080 FF0000 00FF00 FFFF00 0000FF FF00FF 00FFFF FFFFFF)

macro(add_word value)
  math(EXPR _low "(${value}) & 255")
  math(EXPR _high "((${value}) >> 8) & 255")
  list(APPEND bytes ${_low} ${_high})
endmacro()
macro(add_dword value)
  add_word("(${value}) & 65535")
  add_word("((${value}) >> 16) & 65535")
endmacro()

# Sets `out_bytes` to the image of the XPM file `file` as RT_ICON holds it, and `out_size` to the
# length of its side in pixels.
function(icon_image file out_bytes out_size)
  file(STRINGS "${file}" lines REGEX "^\"")
  list(POP_FRONT lines header)
  if(NOT header MATCHES "^\"([0-9]+) ([0-9]+) ([0-9]+) 1\"")
    message(FATAL_ERROR "${file}: cannot read the header '${header}'")
  endif()
  set(size ${CMAKE_MATCH_1})
  set(colours ${CMAKE_MATCH_3})
  if(NOT CMAKE_MATCH_2 EQUAL size OR size GREATER 255 OR NOT size GREATER 0)
    message(FATAL_ERROR "${file}: an icon's image is square, at most 255 pixels a side")
  endif()

  math(EXPR last "${colours} - 1")
  foreach(i RANGE ${last})
    list(POP_FRONT lines entry)
    if(NOT entry MATCHES "^\"(.) c (None|#[0-9A-Fa-f]+)\",?$")
      message(FATAL_ERROR "${file}: cannot read the colour '${entry}'")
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
        message(FATAL_ERROR "${file}: #${colour} is not one of the 16 standard colours")
      endif()
      set(index_${key} ${index})
    endif()
  endforeach()

  # Rows are padded to whole 32-bit words: the colour bits (two pixels a byte) and the mask bits
  # (eight pixels a byte, 1: transparent).
  math(EXPR colourRow "(${size} * 4 + 31) / 32 * 4")
  math(EXPR maskRow "(${size} + 31) / 32 * 4")
  math(EXPR lastX "${size} - 1")
  # The rows, bottom up.
  set(pixels "")
  set(mask "")
  list(REVERSE lines)
  list(LENGTH lines rows)
  if(NOT rows EQUAL size)
    message(FATAL_ERROR "${file}: expected ${size} rows of pixels, found ${rows}")
  endif()
  foreach(row IN LISTS lines)
    string(REGEX REPLACE "^\"(.*)\",?$" "\\1" row "${row}")
    set(rowPixels "")
    set(rowMask "")
    set(bits 0)
    foreach(x RANGE ${lastX})
      string(SUBSTRING "${row}" ${x} 1 key)
      string(HEX "${key}" key)
      if(NOT DEFINED index_${key})
        message(FATAL_ERROR "${file}: a pixel of no listed colour in '${row}'")
      endif()
      set(index ${index_${key}})
      math(EXPR bits "${bits} << 1")
      if(index STREQUAL transparent)
        set(index 0)
        math(EXPR bits "${bits} | 1")
      endif()
      list(APPEND rowPixels ${index})
      math(EXPR filled "(${x} + 1) % 8")
      if(filled EQUAL 0 OR x EQUAL lastX)
        # The leftmost pixel in the top bit of each byte.
        if(NOT filled EQUAL 0)
          math(EXPR bits "${bits} << (8 - ${filled})")
        endif()
        list(APPEND rowMask ${bits})
        set(bits 0)
      endif()
    endforeach()
    # Two pixels a byte, the left one in the high half.
    list(LENGTH rowPixels count)
    math(EXPR lastPair "(${count} + 1) / 2 - 1")
    foreach(i RANGE ${lastPair})
      math(EXPR left "2 * ${i}")
      math(EXPR right "2 * ${i} + 1")
      list(GET rowPixels ${left} high)
      set(low 0)
      if(right LESS count)
        list(GET rowPixels ${right} low)
      endif()
      math(EXPR byte "(${high} << 4) | ${low}")
      list(APPEND pixels ${byte})
    endforeach()
    math(EXPR padding "${colourRow} - ${lastPair} - 1")
    while(padding GREATER 0)
      list(APPEND pixels 0)
      math(EXPR padding "${padding} - 1")
    endwhile()
    list(LENGTH rowMask maskBytes)
    math(EXPR padding "${maskRow} - ${maskBytes}")
    while(padding GREATER 0)
      list(APPEND rowMask 0)
      math(EXPR padding "${padding} - 1")
    endwhile()
    list(APPEND mask ${rowMask})
  endforeach()

  # The image: its header, the palette, the colour bits, the mask.
  set(bytes "")
  add_dword(40)                                        # size of the header
  add_dword(${size})                                   # width
  add_dword("2 * ${size}")                             # height of the colour bits and the mask
  add_word(1)                                          # planes
  add_word(4)                                          # bits per pixel
  add_dword(0)                                         # uncompressed
  add_dword("(${colourRow} + ${maskRow}) * ${size}")   # size of the colour bits and the mask
  add_dword(0)
  add_dword(0)
  add_dword(0)                                         # colours used: all 16
  add_dword(0)
  foreach(colour IN LISTS palette)
    foreach(start 4 2 0) # blue, green, red, then a zero
      string(SUBSTRING "${colour}" ${start} 2 channel)
      math(EXPR channel "0x${channel}")
      list(APPEND bytes ${channel})
    endforeach()
    list(APPEND bytes 0)
  endforeach()
  list(APPEND bytes ${pixels} ${mask})
  set(${out_bytes} "${bytes}" PARENT_SCOPE)
  set(${out_size} ${size} PARENT_SCOPE)
endfunction()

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

list(LENGTH IN count)
set(directory "")
set(images "")
set(id 0)
foreach(file IN LISTS IN)
  math(EXPR id "${id} + 1")
  icon_image("${file}" image size)
  get_filename_component(source "${file}" NAME)
  list(LENGTH image imageSize)
  as_words(words ${image})
  string(APPEND images "// RT_ICON (3): ${size} x ${size}, from ${source}.\n${id} 3\n{\n  ${words}\n}\n")
  set(bytes "")
  list(APPEND bytes ${size} ${size} 16 0)
  add_word(1)            # planes
  add_word(4)            # bits per pixel
  add_dword(${imageSize})
  add_word(${id})        # the image's resource id
  list(APPEND directory ${bytes})
endforeach()
set(bytes "")
add_word(0)              # reserved
add_word(1)              # an icon
add_word(${count})       # its images
list(PREPEND directory ${bytes})
as_words(directory ${directory})

file(WRITE "${OUT}.tmp" "// Generated by cmake/IconResource.cmake; do not edit.\n"
  "// RT_GROUP_ICON (14): the icon's directory.\n${NAME} 14\n{\n  ${directory}\n}\n${images}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)

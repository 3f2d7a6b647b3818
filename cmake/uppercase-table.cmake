# Writes the table of Windows letter case that base/paths.cpp compiles in: for every character of
# the Basic Multilingual Plane with a simple uppercase mapping in Unicode's own data
# (UnicodeData.txt, field 12; Debian's package unicode-data), the pair "{0xFROM, 0xTO},", sorted.
# NTFS names one file by the uppercase of each UTF-16 unit, built from such mappings. Left out:
# mappings out of the plane (NTFS maps units, not characters) and the two from a non-ASCII letter
# to an ASCII one (U+0131 dotless i to I, U+017F long s to S), which Windows does not make, so
# that no ASCII name ever matches another script.
# Run as a script: cmake -DUNICODE_DATA=<UnicodeData.txt> -DOUT=<file> -P uppercase-table.cmake
if(NOT EXISTS "${UNICODE_DATA}")
  message(FATAL_ERROR "No ${UNICODE_DATA}: install Debian's unicode-data (scripts/setup.sh does)")
endif()
set(_field "[^;]*;")
string(REPEAT "${_field}" 11 _middle)
file(STRINGS "${UNICODE_DATA}" _lines REGEX "^[0-9A-F][0-9A-F][0-9A-F][0-9A-F];${_middle}[0-9A-F]+;")
set(_out "// Generated from Unicode's UnicodeData.txt by cmake/uppercase-table.cmake: {character, its uppercase}.\n")
set(_count 0)
foreach(_line IN LISTS _lines)
  if(NOT _line MATCHES "^([0-9A-F]+);${_middle}([0-9A-F]+);")
    continue()
  endif()
  set(_from "${CMAKE_MATCH_1}")
  set(_to "${CMAKE_MATCH_2}")
  string(LENGTH "${_to}" _toLength)
  math(EXPR _fromValue "0x${_from}")
  math(EXPR _toValue "0x${_to}")
  if(_toLength GREATER 4 OR (_fromValue GREATER_EQUAL 128 AND _toValue LESS 128))
    continue()
  endif()
  string(APPEND _out "{0x${_from}, 0x${_to}},\n")
  math(EXPR _count "${_count} + 1")
endforeach()
if(_count LESS 1000)
  message(FATAL_ERROR "${UNICODE_DATA} gave only ${_count} uppercase mappings: not Unicode's data?")
endif()
file(WRITE "${OUT}" "${_out}")

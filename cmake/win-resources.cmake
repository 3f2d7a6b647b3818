# Windows resources of the launcher: the emblem as file and window icon, the version record and
# the manifest. The icon image is art/icon-256.png; without it, one is made from art/icon.png or,
# failing that, a plain placeholder (ImageMagick) in the build folder.

function(sorvan_add_win_resources target)
  set(gen "${CMAKE_BINARY_DIR}/generated")
  file(MAKE_DIRECTORY "${gen}")

  # Re-run the configuration when the artwork appears or changes.
  file(GLOB _art CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/art/icon*.png")

  set(png "${CMAKE_SOURCE_DIR}/art/icon-256.png")
  if(NOT EXISTS "${png}")
    set(png "${gen}/icon-256.png")
    find_program(SORVAN_CONVERT convert)
    if(NOT SORVAN_CONVERT)
      message(FATAL_ERROR "art/icon-256.png is missing and ImageMagick's convert is not there to make one")
    endif()
    if(EXISTS "${CMAKE_SOURCE_DIR}/art/icon.png")
      set(_from "${CMAKE_SOURCE_DIR}/art/icon.png" -resize 256x256!)
    else()
      set(_from -size 256x256 "xc:#0b1a33" -fill "#c8a25a" -draw "roundrectangle 40,40 216,216 36,36")
    endif()
    execute_process(COMMAND "${SORVAN_CONVERT}" ${_from} -strip "png32:${png}"
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not make the placeholder icon ${png}")
    endif()
  endif()

  file(SIZE "${png}" _bytes)
  # Bits per pixel for the group's directory entry, from the PNG header's colour type.
  file(READ "${png}" _ihdr OFFSET 24 LIMIT 2 HEX)
  string(SUBSTRING "${_ihdr}" 2 2 _colour)
  if(_colour STREQUAL "06")
    set(SORVAN_ICON_BPP 32)
  else()
    set(SORVAN_ICON_BPP 24)
  endif()
  set(SORVAN_ICON_PNG "${png}")
  set(SORVAN_ICON_BYTES "${_bytes}")
  set(SORVAN_VERSION4 "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(SORVAN_MANIFEST "${gen}/sorvan-launcher.manifest")
  configure_file("${CMAKE_SOURCE_DIR}/src/sorvan-launcher.manifest.in" "${SORVAN_MANIFEST}" @ONLY)
  configure_file("${CMAKE_SOURCE_DIR}/src/sorvan-launcher.rc.in" "${gen}/sorvan-launcher.rc" @ONLY)

  target_sources(${target} PRIVATE "${gen}/sorvan-launcher.rc")
  set_source_files_properties("${gen}/sorvan-launcher.rc" PROPERTIES
                              OBJECT_DEPENDS "${png};${SORVAN_MANIFEST}")
endfunction()

# Cross-compiles for Windows x86-64 with Debian's MinGW-w64 and runs what it builds under Wine.
# The dependency prefix made by scripts/setup-windows.sh comes in as SORVAN_MINGW_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_sorvan_triple x86_64-w64-mingw32)
set(_sorvan_isystem "")
# The posix thread model: with the win32 one std::thread and std::mutex do not exist.
set(CMAKE_C_COMPILER ${_sorvan_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_sorvan_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_sorvan_triple}-windres)

if(NOT SORVAN_MINGW_PREFIX AND DEFINED ENV{SORVAN_MINGW_PREFIX})
  set(SORVAN_MINGW_PREFIX "$ENV{SORVAN_MINGW_PREFIX}")
endif()
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SORVAN_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_sorvan_triple})
if(SORVAN_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${SORVAN_MINGW_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${SORVAN_MINGW_PREFIX}")
  # Header-only libraries (Boost, stb, cpp-httplib) sit in a folder of their own, so that the
  # host's /usr/include never reaches the cross compiler.
  if(EXISTS "${SORVAN_MINGW_PREFIX}/sysinclude")
    set(_sorvan_isystem "-isystem ${SORVAN_MINGW_PREFIX}/sysinclude")
  endif()
  # pkg-config answers from the prefix only.
  set(ENV{PKG_CONFIG_LIBDIR} "${SORVAN_MINGW_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
# Source paths that the compiler writes into a program (__FILE__ in libcurl's messages) are
# relative to the project built: the dependencies are compiled below a cache folder, and the
# released launcher must not name it.
set(CMAKE_C_FLAGS_INIT "${_sorvan_isystem} \"-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.\"")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: otherwise the programs need libstdc++, libgcc and libwinpthread DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Static zlib from libz-mingw-w64-dev, not its import library.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)

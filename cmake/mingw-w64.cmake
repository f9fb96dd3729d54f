# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model), tested under
# Wine. Used by the `windows` preset; see docs/windows.md.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KILN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KILN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KILN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KILN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KILN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes go into every executable and DLL, so nothing has to be copied
# beside them to run.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# The header-only libraries come from the build machine's /usr/include. Adding that whole
# folder would shadow mingw's own C headers, so the compiler sees a folder that holds only
# links to them.
set(KILN_CROSS_INCLUDE_DIR ${CMAKE_BINARY_DIR}/cross-include)
foreach(library boost nlohmann CLI stb)
  if(NOT EXISTS ${KILN_CROSS_INCLUDE_DIR}/${library})
    file(MAKE_DIRECTORY ${KILN_CROSS_INCLUDE_DIR})
    file(CREATE_LINK /usr/include/${library} ${KILN_CROSS_INCLUDE_DIR}/${library} SYMBOLIC)
  endif()
endforeach()
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${KILN_CROSS_INCLUDE_DIR})

# find_package() finds those libraries, and GoogleTest built from Debian's sources, through
# the package files beside this one.
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_INCLUDE_DIR ${KILN_CROSS_INCLUDE_DIR} CACHE PATH "Boost headers for the cross build")
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-w64 CACHE PATH "")
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-w64 CACHE PATH "")

# CTest runs the Windows test executables under Wine.
find_program(KILN_WINE wine)
if(KILN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KILN_WINE})
endif()

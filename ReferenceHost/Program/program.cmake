# The program's logic as a library of its own (kiln_host_program), so that tests can call it
# in-process; kiln-host itself is main.cpp over it.

# The demo sequence has one source, demo.json, embedded at configure time.
file(READ ${CMAKE_CURRENT_LIST_DIR}/demo.json KILN_DEMO_JSON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/demo.json)
configure_file(${CMAKE_CURRENT_LIST_DIR}/DemoDocument.cpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/Program/DemoDocument.cpp @ONLY)

add_library(kiln_host_program STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContactSheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameRenderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Player.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PngFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RgbImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SegmentTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SequenceSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TimeText.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/Program/DemoDocument.cpp)
add_library(Kiln::HostProgram ALIAS kiln_host_program)
# PNG encoding is the slowest thing the program does; keep it optimised in debug builds too.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/PngFile.cpp PROPERTIES COMPILE_OPTIONS -O2)
endif()
target_link_libraries(kiln_host_program PUBLIC ReferenceHost nlohmann_json::nlohmann_json
                                        PRIVATE kiln_warnings)
# The plug-in's folder as seen from the program's, once both are installed (a DLL sits beside
# the program), and its file name.
file(RELATIVE_PATH KILN_PLUGIN_DIR_FROM_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR})
if(WIN32)
  set(KILN_PLUGIN_DIR_FROM_PROGRAM .)
endif()
target_compile_definitions(kiln_host_program
  PRIVATE KILN_PLUGIN_DIR_FROM_PROGRAM="${KILN_PLUGIN_DIR_FROM_PROGRAM}"
          KILN_PLUGIN_FILE_NAME="$<TARGET_FILE_NAME:Kiln>")
# The program loads the plug-in at run time; build it with the program.
add_dependencies(kiln_host_program Kiln)

target_link_libraries(kiln-host PRIVATE kiln_host_program)

# Installed beside the plug-in, which it finds in the library folder next to its own.
install(TARGETS kiln-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

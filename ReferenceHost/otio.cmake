# The .otio importer and the loader that picks it or the sequence document reader.
# Included by ReferenceHost/CMakeLists.txt; fuzz/CMakeLists.txt includes it with
# KILN_OTIO_SOURCES_ONLY set, to build the same sources with its own instrumentation.
set(KILN_OTIO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/OtioFlattener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OtioImport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OtioReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OtioTime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SequenceLoader.cpp)
if(NOT KILN_OTIO_SOURCES_ONLY)
  target_sources(ReferenceHost PRIVATE ${KILN_OTIO_SOURCES})
endif()

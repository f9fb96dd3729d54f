# The .otio importer and the loader that picks it or the sequence document reader.
target_sources(ReferenceHost PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/OtioFlattener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OtioImport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OtioReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OtioTime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SequenceLoader.cpp)

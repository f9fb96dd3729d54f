# Sources of HostLibraries in this folder.
target_sources(HostLibraries PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Multicam.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MulticamScaler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MulticamStoragePool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PixelConvert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QPixBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StorageFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoFrameFromQPix.cpp)

# The composer's pixel loops only vectorise well at -O3 (-O2 ran them several times slower);
# Debug builds stay unoptimised for stepping through.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set_source_files_properties(
    ${CMAKE_CURRENT_LIST_DIR}/Multicam.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MulticamScaler.cpp
    PROPERTIES COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")
endif()

# Sources of HostLibraries in this folder.
target_sources(HostLibraries PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Multicam.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PixelConvert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QPixBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StorageFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoFrameFromQPix.cpp)

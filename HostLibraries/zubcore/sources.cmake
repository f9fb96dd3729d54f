# Sources of HostLibraries in this folder.
target_sources(HostLibraries PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Assert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Guid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GuidText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImmutableString.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MixHash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecursiveMutex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SmallBlockAllocator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UTF.cpp)

# Sources of HostLibraries in this folder.
target_sources(HostLibraries PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Utils.cpp)

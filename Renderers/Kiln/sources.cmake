# Sources of kiln_static in Renderers/Kiln, one list per area.
target_sources(kiln_static PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Placeholder.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/registry.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/rendersystem.cmake)

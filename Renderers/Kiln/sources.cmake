# Sources of kiln_static in Renderers/Kiln, one list per area.
include(${CMAKE_CURRENT_LIST_DIR}/registry.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/rendersystem.cmake)

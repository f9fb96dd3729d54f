# Sources of kiln_static in Renderers/Shared/Src, one list per area.
include(${CMAKE_CURRENT_LIST_DIR}/videomodel.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/framework.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/timeline.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/hostrender.cmake)

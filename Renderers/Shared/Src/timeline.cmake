# Timeline: the per-sequence segment store, render tree construction and updates.
target_sources(kiln_static PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Timeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TimelineBuild.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TimelineUpdate.cpp)

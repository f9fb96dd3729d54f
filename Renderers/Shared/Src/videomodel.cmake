# Segment description model: property access, video nodes, segment lists and the builder.
target_sources(kiln_static PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PropertyText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoSegmentList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoNodeBuilder.cpp)

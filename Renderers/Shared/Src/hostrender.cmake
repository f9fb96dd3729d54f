# Host-rendered nodes: the render-suite node base, the host-rendered subtree, and the small
# wrappers of the host calls they make.
target_sources(kiln_static PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/HostFrameCalls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SegmentRenderCalls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SWHostRenderSubtree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SWHostVideoSegmentRenderSuiteNode.cpp)

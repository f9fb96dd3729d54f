# Render node framework: interfaces, base, factory, node-type names, render-suite hash calls.
# FrameStore.cpp is built by kiln_framestore (Renderers/CMakeLists.txt).
target_sources(kiln_static PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/NodeTypeNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RenderNodeBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RenderNodeFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoSegmentRenderSuiteCalls.cpp)

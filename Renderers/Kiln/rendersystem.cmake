# The software render system and the CPU render nodes.
target_sources(kiln_static PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AcceleratedRendererCalls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseHostRenderNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BlackVideoSourceNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MatchingClipNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MultiCamRenderNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SoftwareRenderSystem.cpp)

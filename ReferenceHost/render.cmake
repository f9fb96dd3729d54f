# Sources of the host's rendering backends (ReferenceHost/Render*.cpp), added to ReferenceHost:
# the renderer with its pool, cache and accelerated renderer, its pictures and font.
target_sources(ReferenceHost PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RenderBackends.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RenderFont.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RenderFrameCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RenderPicture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RenderService.cpp)

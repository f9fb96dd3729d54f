# Sources of the host's rendering backends (ReferenceHost/Render*.cpp), added to ReferenceHost:
# target_sources(ReferenceHost PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RenderFile.cpp ...)

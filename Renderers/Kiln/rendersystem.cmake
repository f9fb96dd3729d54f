# target_sources(kiln_static PRIVATE ${CMAKE_CURRENT_LIST_DIR}/File.cpp ...)

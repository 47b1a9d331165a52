# The directory client's window tests start real dirserver processes with the integration
# tests' program-directory helpers.
if(TARGET test_dirclient)
  target_sources(test_dirclient PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/integration/support/progdir.cpp)
  target_include_directories(test_dirclient PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/integration)
endif()

# The room test of the audio folder runs relay services and the testbed room server as the
# integration tests do, with their process and link helpers.
if(TARGET test_audio AND TARGET roomserver_core)
  target_sources(test_audio PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/support/linkdriver.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/support/progdir.cpp)
  target_include_directories(test_audio PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/integration)
  target_link_libraries(test_audio PRIVATE roomserver_core)
endif()

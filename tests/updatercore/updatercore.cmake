# The download tests take a free port from the integration tests' helpers.
if(TARGET test_updatercore)
  target_sources(test_updatercore PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../integration/support/progdir.cpp)
  target_include_directories(test_updatercore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../integration)
endif()

# The process tests serve the updater with the core tests' HTTP server and signing helpers.
if(TARGET test_updaterprocess)
  target_sources(test_updaterprocess PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../updatercore/support/updatertest.cpp)
  target_include_directories(test_updaterprocess PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../updatercore)
endif()

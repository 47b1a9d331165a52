# The control tests write GIF files with the generators' writer and read the shipped faces.
if(TARGET test_roomclient)
  target_link_libraries(test_roomclient PRIVATE kato_gifwriter)
  if(TARGET faces)
    add_dependencies(test_roomclient faces)
  endif()
endif()

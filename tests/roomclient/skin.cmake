# The skin tests read the program directory's ui folder: build it first.
foreach(t test_roomclient test_gui)
  if(TARGET ${t} AND TARGET skin)
    add_dependencies(${t} skin assets)
  endif()
endforeach()

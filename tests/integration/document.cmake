# The room client window test copies the converter folder's blank movie: build it first.
if(TARGET test_integration AND TARGET blankswf)
  add_dependencies(test_integration blankswf)
endif()

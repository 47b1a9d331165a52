# The document panel's tests take the converter folder's blank movie from the program
# directory: build it first.
if(TARGET test_roomclient AND TARGET blankswf)
  add_dependencies(test_roomclient blankswf)
endif()

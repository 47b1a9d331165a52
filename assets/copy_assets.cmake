# Copies every data file under SRC (but the build scripts) into DST, keeping folders.
file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*)
foreach(f IN LISTS files)
  if(f MATCHES "\\.cmake$" OR f MATCHES "CMakeLists.txt$" OR f MATCHES "^generators/")
    continue()
  endif()
  get_filename_component(dir ${f} DIRECTORY)
  file(COPY ${SRC}/${f} DESTINATION ${DST}/${dir})
endforeach()

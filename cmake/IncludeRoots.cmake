# The include roots of the libraries, for the main build and for the fuzzing build, which builds
# the same libraries from their CMakeLists.
get_filename_component(BILDFANG_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../src ABSOLUTE)

# Each library compiles against an include root of its own, which holds only its own folder and
# the folders of the layers below it: an include from a layer above does not compile. The root is
# a directory of symbolic links into src/, made at configure time.
function(bildfang_include_root target)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  file(REMOVE_RECURSE ${root})
  # "platform/*.h" stands for the headers of a folder without its subfolders.
  foreach(entry IN LISTS ARGN)
    if(entry MATCHES "/\\*\\.h$")
      get_filename_component(folder ${entry} DIRECTORY)
      file(GLOB headers RELATIVE ${BILDFANG_SOURCE_ROOT} ${BILDFANG_SOURCE_ROOT}/${entry})
    else()
      set(headers ${entry})
    endif()
    foreach(path IN LISTS headers)
      get_filename_component(parent ${root}/${path} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${BILDFANG_SOURCE_ROOT}/${path} ${root}/${path} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} PRIVATE ${root})
endfunction()

# A target that sees what `library` sees (its unit tests, a tool built on it).
function(bildfang_use_include_root target library)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/include-roots/${library})
endfunction()


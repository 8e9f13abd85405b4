# orvel_unity_groups(<target> <list file> <folder the list's paths start from>)
#
# Compiles the target's files a few at a time as one unit, in the groups of the list file
# (written by scripts/unity-groups.py, which keeps files whose internal names clash apart): the Qt
# and standard headers they share are parsed once per group instead of once per file, which was
# most of the build. Only the target's own sources join; a file not in the list, such as one added
# since the list was written, is compiled alone, and a listed file that is gone is skipped.
# -DORVEL_UNITY_BUILD=OFF compiles every file alone; -DORVEL_UNITY_TESTS=OFF leaves the test
# programs' files alone (their groups more than halve the time the grouped files take to compile).
option(ORVEL_UNITY_BUILD "Compile files in the groups of the unity-groups.txt lists" ON)
option(ORVEL_UNITY_TESTS "Compile the test programs' files in the groups of tests/unity-groups.txt" ON)

function(orvel_unity_groups target list base)
  if(NOT ORVEL_UNITY_BUILD)
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")
  get_target_property(sources ${target} SOURCES)
  set(own)
  foreach(source IN LISTS sources)
    get_filename_component(absolute "${source}" ABSOLUTE)
    list(APPEND own "${absolute}")
  endforeach()
  file(STRINGS "${list}" lines REGEX "^[A-Za-z0-9_]+:")
  set(grouped FALSE)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ":.*" "" group "${line}")
    string(REGEX REPLACE "^[^:]*:[ ]*" "" members "${line}")
    separate_arguments(members UNIX_COMMAND "${members}")
    foreach(member IN LISTS members)
      set(path "${base}/${member}")
      if(path IN_LIST own)
        set_source_files_properties("${path}" PROPERTIES UNITY_GROUP "${group}")
        set(grouped TRUE)
      endif()
    endforeach()
  endforeach()
  if(grouped)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # Inside a unit every file is an included one, so GCC would take a class that holds a type
    # of its own file's anonymous namespace for a header's and warn; it is no header.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

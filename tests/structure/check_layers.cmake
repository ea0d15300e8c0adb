# Fails when a source file under src/ includes what its folder may not: another library folder
# that is not below it in the layering, Qt outside the folders that draw or wait on the toolkit,
# DevTools JSON outside devtools/, Xlib outside x11/, or anything from tools/.
#   cmake -DSRC=<src folder> [-DEXPECT=<file>] -P check_layers.cmake
# With EXPECT the check passes only when it finds exactly the errors that file lists, one a line:
# that is how its own fixture shows it still catches each kind of fault.
# The table is the one docs/architecture.md shows; a new folder must be added to both.
cmake_minimum_required(VERSION 3.25)

# folder | project folders it may include | third-party families it may include
set(LV_LAYERS
  "platform/error|"
  "platform/process|platform/error"
  "platform/text|"
  "platform/net|"
  "platform/xml||libxml"
  "platform/ui||qt"
  "platform/cef|platform/error"
  "platform/cef/fake|platform/cef platform/error"
  "platform/cef/x11|platform/cef platform/error platform/process|xlib"
  "platform/cef/devtools|platform/cef platform/error platform/process platform/text|json"
  "platform/cef/real|platform/cef platform/cef/devtools platform/cef/x11 platform/error platform/process|"
  "hostlink|platform/net platform/text platform/xml"
  "render|platform/cef platform/ui|qt"
  "commands|hostlink platform/cef platform/text platform/xml"
  "input|platform/cef|qt"
  "app|commands hostlink input platform/cef platform/error platform/process platform/text platform/ui render|qt"
)

# third-party family -> include prefix regex
set(LV_FAMILY_qt "Q[A-Za-z]*>|Qt[A-Za-z]*/")
set(LV_FAMILY_xlib "X11/")
set(LV_FAMILY_json "nlohmann/")
set(LV_FAMILY_libxml "libxml/")

if(NOT SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=<src folder> -P check_layers.cmake")
endif()
get_filename_component(SRC "${SRC}" ABSOLUTE)

set(folders "")
foreach(row IN LISTS LV_LAYERS)
  string(REPLACE "|" ";" cells "${row}")
  list(GET cells 0 folder)
  list(APPEND folders "${folder}")
  list(LENGTH cells n)
  set(allowed_${folder} "")
  set(families_${folder} "")
  if(n GREATER 1)
    list(GET cells 1 deps)
    string(REPLACE " " ";" deps "${deps}")
    set(allowed_${folder} "${deps}")
  endif()
  if(n GREATER 2)
    list(GET cells 2 fams)
    string(REPLACE " " ";" fams "${fams}")
    set(families_${folder} "${fams}")
  endif()
endforeach()

# The library folder of a path relative to src/: the longest folder in the table that holds it.
function(owner_of path out)
  set(best "")
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}" len)
    string(LENGTH "${best}" bestlen)
    if(path MATCHES "^${folder}/[^/]+$" AND len GREATER bestlen)
      set(best "${folder}")
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(errors "")
file(GLOB_RECURSE sources RELATIVE "${SRC}" "${SRC}/*.h" "${SRC}/*.cpp")
foreach(source IN LISTS sources)
  if(NOT source MATCHES "/")
    continue()  # src/main.cpp wires everything
  endif()
  owner_of("${source}" owner)
  if(owner STREQUAL "")
    string(APPEND errors "\n  ${source}: its folder is not in the layer table")
    continue()
  endif()
  file(STRINGS "${SRC}/${source}" includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(target "${CMAKE_MATCH_1}")
      if(target MATCHES "^tools/|^\\.\\./")
        string(APPEND errors "\n  ${source}: ${target} (src/ never includes tools/)")
        continue()
      endif()
      owner_of("${target}" dep)
      if(dep STREQUAL "" OR dep STREQUAL owner)
        continue()
      endif()
      list(FIND allowed_${owner} "${dep}" found)
      if(found EQUAL -1)
        string(APPEND errors "\n  ${source}: ${target} (${owner} may not use ${dep})")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+>)")
      set(target "${CMAKE_MATCH_1}")
      foreach(family qt xlib json libxml)
        if(target MATCHES "^(${LV_FAMILY_${family}})")
          list(FIND families_${owner} "${family}" found)
          if(found EQUAL -1)
            string(APPEND errors "\n  ${source}: <${target} (${owner} may not use ${family})")
          endif()
        endif()
      endforeach()
    endif()
  endforeach()
endforeach()

if(EXPECT)
  file(READ "${EXPECT}" expected)
  string(STRIP "${expected}" expected)
  string(STRIP "${errors}" found)
  string(REGEX REPLACE "\n +" "\n" found "${found}")
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "expected these errors:\n${expected}\nfound:\n${found}")
  endif()
  return()
endif()
if(errors)
  message(FATAL_ERROR "forbidden includes:${errors}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files follow the layer table")

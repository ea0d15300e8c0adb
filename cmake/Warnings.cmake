# Warnings on our own code; third-party headers come in as SYSTEM includes. Our scripts and CI
# turn them into errors (LV_WERROR=ON); anyone else's build, with another build type or compiler
# whose diagnostics may differ (GCC's -O3 reports false -Wrestrict in libstdc++), still compiles.
option(LV_WERROR "Treat warnings in lanternview's own code as errors" OFF)
function(lv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual $<$<BOOL:${LV_WERROR}>:-Werror>)
endfunction()

# One library per folder: name, sources, then PUBLIC dependencies.
# A library shows only its own folder's headers, at their path under src/, linked into a folder of
# its own in the build tree: a file sees the headers of its library and of the libraries that
# library depends on, so an include that breaks a layer fails to compile.
function(lv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT folder MATCHES "^\\.\\.")  # libraries outside src/ (tools/) name their own folders
    set(stage ${CMAKE_BINARY_DIR}/headers/${name})
    file(REMOVE_RECURSE ${stage})
    file(MAKE_DIRECTORY ${stage}/${folder})
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    foreach(header IN LISTS headers)
      get_filename_component(base ${header} NAME)
      file(CREATE_LINK ${header} ${stage}/${folder}/${base} SYMBOLIC)
    endforeach()
    target_include_directories(${name} PUBLIC ${stage})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  lv_warnings(${name})
endfunction()

# Warnings on our own code; third-party headers come in as SYSTEM includes. Our scripts and CI
# turn them into errors (LV_WERROR=ON); anyone else's build, with another build type or compiler
# whose diagnostics may differ (GCC's -O3 reports false -Wrestrict in libstdc++), still compiles.
option(LV_WERROR "Treat warnings in lanternview's own code as errors" OFF)
function(lv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual $<$<BOOL:${LV_WERROR}>:-Werror>)
endfunction()

# One library per folder: name, sources, then PUBLIC dependencies.
function(lv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  lv_warnings(${name})
endfunction()

# Compiler settings shared by every target of the project.
function(tavimond_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wcast-align -Wformat=2 -Wimplicit-fallthrough)
  # GCC 12 reports std::optional members of aggregates as maybe-uninitialized at -O2 (false positives).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(TAVIMOND_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(TAVIMOND_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${TAVIMOND_SANITIZE} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${TAVIMOND_SANITIZE})
  endif()
endfunction()

# Every source below DIR (recursively) that ends in .cpp; new files are picked up on the next build.
function(tavimond_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# One static library per area of the source tree, with the areas and external libraries it uses.
#   tavimond_add_area(<target> DIRS <dir>... [PUBLIC <dep>...] [PRIVATE <dep>...])
# Every .cpp below each DIR belongs to it. Dependencies run one way: an area names only areas below
# it, so the graph (cmake --graphviz) has no cycle; CMake refuses a cycle between static libraries
# only at link time, so keep the listing in CONTRIBUTING.md in step.
function(tavimond_add_area target)
  cmake_parse_arguments(AREA "" "" "DIRS;PUBLIC;PRIVATE" ${ARGN})
  set(sources)
  foreach(dir ${AREA_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  add_library(${target} STATIC ${sources})
  tavimond_target_defaults(${target})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${AREA_PUBLIC} PRIVATE ${AREA_PRIVATE})
endfunction()

# Every header of the library, private and public, compiles on its own, without the precompiled
# header: one generated translation unit per header (including it twice, so that a missing
# include guard shows too), checked for syntax as part of the test build. A header that needs
# an include it does not make fails the build here.
file(GLOB_RECURSE VESKNET_CHECKED_HEADERS CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/include/*.h)
set(VESKNET_HEADER_STAMPS)
foreach(header IN LISTS VESKNET_CHECKED_HEADERS)
  file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${header})
  string(MAKE_C_IDENTIFIER "${name}" id)
  set(unit ${CMAKE_CURRENT_BINARY_DIR}/header_check/${id}.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/header_check/${id}.ok)
  file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${header}\"\n#include \"${header}\"\n")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only ${VESKNET_WARNINGS} -Werror
            -DBOOST_BEAST_USE_STD_STRING_VIEW
            -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_SOURCE_DIR}/src
            -MD -MF ${stamp}.d -MT ${stamp} ${unit}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${unit}
    DEPFILE ${stamp}.d
    COMMENT "Header on its own: ${name}"
    VERBATIM)
  list(APPEND VESKNET_HEADER_STAMPS ${stamp})
endforeach()
add_custom_target(vesknet_header_check ALL DEPENDS ${VESKNET_HEADER_STAMPS})

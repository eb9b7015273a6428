# The fuzz build: every object carries libFuzzer's coverage hooks; the fuzz targets link the
# fuzzer's own main (tests/fuzz/CMakeLists.txt).
if(VESKNET_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VESKNET_BUILD_FUZZ needs clang++ (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

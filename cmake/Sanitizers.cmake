# One switch for the whole tree so the library, the tests and the example host agree.
if(VESKNET_SANITIZE)
  add_compile_options(-fsanitize=${VESKNET_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VESKNET_SANITIZE})
  # GCC's instrumented builds report maybe-uninitialized for boost::optional inside Beast's
  # parser once it is inlined into our code; the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
# Asio's fences are outside what ThreadSanitizer models; GCC says so once per use.
if(VESKNET_SANITIZE MATCHES "thread")
  add_compile_options(-Wno-tsan)
endif()

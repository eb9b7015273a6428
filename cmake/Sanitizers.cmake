# One switch for the whole tree so the library, the tests and the example host agree.
if(VESKNET_SANITIZE)
  add_compile_options(-fsanitize=${VESKNET_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VESKNET_SANITIZE})
endif()
# Asio's fences are outside what ThreadSanitizer models; GCC says so once per use.
if(VESKNET_SANITIZE MATCHES "thread")
  add_compile_options(-Wno-tsan)
endif()

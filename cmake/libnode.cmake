# V8 and Node from Debian's libnode108, unpacked by scripts/setup.sh into .deps/libnode.
set(LIBNODE_PREFIX ${CMAKE_SOURCE_DIR}/.deps/libnode/usr CACHE PATH "unpacked libnode108 + libnode-dev")
set(LIBNODE_LIBDIR ${LIBNODE_PREFIX}/lib/x86_64-linux-gnu)
if(NOT EXISTS ${LIBNODE_LIBDIR}/libnode.so.108)
  message(FATAL_ERROR "libnode not found under ${LIBNODE_PREFIX}: run scripts/setup.sh")
endif()
add_library(libnode SHARED IMPORTED GLOBAL)
set_target_properties(libnode PROPERTIES
  IMPORTED_LOCATION ${LIBNODE_LIBDIR}/libnode.so.108
  IMPORTED_SONAME libnode.so.108
  INTERFACE_INCLUDE_DIRECTORIES ${LIBNODE_PREFIX}/include/node
  INTERFACE_LINK_OPTIONS "LINKER:-rpath,${LIBNODE_LIBDIR}")

# The single-file build carried onto an examined host, where nothing may be installed:
# every library is linked from its .a archive and the C library too, so the binary
# needs nothing from the host at run time. Included before any library is looked up,
# so that each find_package/find_library after it resolves to the archive; a library
# found only as a shared object then fails the link instead of slipping in.
option(VARNOTEK_STATIC "Link fully static against the libraries' .a archives" OFF)
if(VARNOTEK_STATIC)
  if(VARNOTEK_SANITIZE)
    message(FATAL_ERROR "VARNOTEK_STATIC=ON cannot be combined with VARNOTEK_SANITIZE=ON")
  endif()
  # Debian ships ISA-L only as a shared library; zlib's inflate is the static one.
  if(DEFINED VARNOTEK_INFLATE AND NOT VARNOTEK_INFLATE MATCHES "^(auto|zlib)$")
    message(FATAL_ERROR "VARNOTEK_STATIC=ON needs VARNOTEK_INFLATE=zlib (no static ISA-L)")
  endif()
  set(VARNOTEK_INFLATE "zlib" CACHE STRING "Inflate backend: auto, isal or zlib" FORCE)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  add_link_options(-static)
  message(STATUS "varnotek link: static")
endif()

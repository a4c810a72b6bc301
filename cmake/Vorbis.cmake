# The decoder of compressed (SF3) banks for the Windows build. Debian ships libvorbis and libogg
# for Linux only, so their Debian source packages are built here with the build's own compiler
# (mingw-w64) into static libraries: the upstream tarballs and Debian's changes to them, fetched
# from Debian's archive at configure time and checked against the SHA-256 sums below. The sums
# are those of the signed bookworm source index (dists/bookworm/InRelease, Debian Stable Release
# Key, then main/source/Sources.xz), for the same versions the Linux build links (libvorbis
# 1.3.7-1, libogg 1.3.5-3). Nothing of either library lives in the repository.
#
# Sets WENOLA_VORBIS_FOUND, and when true the target wenola_vorbis (vorbisfile, vorbis, ogg) with
# its headers. Without the archive (no network) the build goes on without the decoder, warned.

include(ExternalProject)

set(WENOLA_DEBIAN_POOL "http://deb.debian.org/debian/pool/main" CACHE STRING "Debian archive pool of the decoder's sources")
set(wenola_vorbis_sources
  "libo/libogg/libogg_1.3.5.orig.tar.xz c4d91be36fc8e54deae7575241e03f4211eb102afb3fc0775fbbc1b740016705"
  "libv/libvorbis/libvorbis_1.3.7.orig.tar.gz 0e982409a9c3fc82ee06e08205b1355e5c6aa4c36bca58146ef399621b0ce5ab"
  "libv/libvorbis/libvorbis_1.3.7-1.debian.tar.xz c5c40944a3fc1cdd1ce019ef21f580ce5ed3b9f30e0cba7b3d859e8d9fea631f")
set(wenola_vorbis_downloads "${CMAKE_BINARY_DIR}/vorbis-sources")
set(WENOLA_VORBIS_FOUND TRUE)
foreach(entry IN LISTS wenola_vorbis_sources)
  string(REPLACE " " ";" entry "${entry}")
  list(GET entry 0 path)
  list(GET entry 1 sum)
  get_filename_component(name "${path}" NAME)
  set(file "${wenola_vorbis_downloads}/${name}")
  if(EXISTS "${file}")
    file(SHA256 "${file}" have)
  endif()
  if(NOT EXISTS "${file}" OR NOT have STREQUAL sum)
    file(DOWNLOAD "${WENOLA_DEBIAN_POOL}/${path}" "${file}" EXPECTED_HASH SHA256=${sum} STATUS status)
    list(GET status 0 code)
    if(NOT code EQUAL 0)
      file(REMOVE "${file}")
      message(WARNING "could not fetch ${name} from Debian (${status}): this build reads no SF3 banks")
      set(WENOLA_VORBIS_FOUND FALSE)
    endif()
  endif()
endforeach()

if(WENOLA_VORBIS_FOUND)
  set(prefix "${CMAKE_BINARY_DIR}/vorbis")
  set(common_args
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=${prefix}
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DBUILD_SHARED_LIBS=OFF
    -DBUILD_TESTING=OFF
    -DINSTALL_DOCS=OFF)
  ExternalProject_Add(wenola_ogg_build
    URL "${wenola_vorbis_downloads}/libogg_1.3.5.orig.tar.xz"
    URL_HASH SHA256=c4d91be36fc8e54deae7575241e03f4211eb102afb3fc0775fbbc1b740016705
    PREFIX "${CMAKE_BINARY_DIR}/vorbis-build/ogg"
    CMAKE_ARGS ${common_args}
    BUILD_BYPRODUCTS "${prefix}/lib/libogg.a")
  # Debian's changes, in the order of its debian/patches/series (the first changes only the
  # automake test build, which this build does not run).
  ExternalProject_Add(wenola_vorbis_build
    URL "${wenola_vorbis_downloads}/libvorbis_1.3.7.orig.tar.gz"
    URL_HASH SHA256=0e982409a9c3fc82ee06e08205b1355e5c6aa4c36bca58146ef399621b0ce5ab
    PREFIX "${CMAKE_BINARY_DIR}/vorbis-build/vorbis"
    DEPENDS wenola_ogg_build
    PATCH_COMMAND ${CMAKE_COMMAND} -E tar xf "${wenola_vorbis_downloads}/libvorbis_1.3.7-1.debian.tar.xz"
          COMMAND patch -p1 -N -i debian/patches/0001-Fix-build-failure-with-DSO-link-changes.patch
          COMMAND patch -p1 -N -i debian/patches/0002-Avoid-SIGFPE-when-bytespersample-is-zero.patch
    CMAKE_ARGS ${common_args} -DOGG_INCLUDE_DIR=${prefix}/include -DOGG_LIBRARY=${prefix}/lib/libogg.a
    BUILD_BYPRODUCTS "${prefix}/lib/libvorbisfile.a" "${prefix}/lib/libvorbis.a")

  file(MAKE_DIRECTORY "${prefix}/include")
  add_library(wenola_vorbis INTERFACE)
  add_dependencies(wenola_vorbis wenola_vorbis_build)
  target_include_directories(wenola_vorbis INTERFACE "${prefix}/include")
  target_link_libraries(wenola_vorbis INTERFACE
    "${prefix}/lib/libvorbisfile.a" "${prefix}/lib/libvorbis.a" "${prefix}/lib/libogg.a")
endif()

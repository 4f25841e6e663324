# libsndfile and libsoxr for every target that reads, writes or resamples sound
# files: the recorder's own compressed recordings (platform/sndfile), the
# tool, its tests and the fuzzers. Found through their pkg-config files, on
# Windows in the prefix that scripts/build-windows-libs.sh cross-builds.
#   vosgrave_sndfile  libsndfile
#   vosgrave_soxr     libsoxr
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET GLOBAL soxr)
add_library(vosgrave_sndfile INTERFACE)
if(WIN32)
  # The Windows libsndfile is static: its codec libraries (libFLAC, libvorbis,
  # libopus, libogg) come after it on every link line, in the order of its
  # pkg-config --static list. That list names a library again after each one
  # that needs it; its last place is after all of them.
  set(sndfile_libraries ${SNDFILE_STATIC_LIBRARIES})
  list(REVERSE sndfile_libraries)
  list(REMOVE_DUPLICATES sndfile_libraries)
  list(REVERSE sndfile_libraries)
  foreach(library IN LISTS sndfile_libraries)
    # The prefix's own by path, so that a rebuilt one relinks; the system's
    # (libm) by name.
    find_library(VOSGRAVE_SNDFILE_${library} NAMES ${library} PATHS ${SNDFILE_STATIC_LIBRARY_DIRS}
      NO_DEFAULT_PATH)
    if(VOSGRAVE_SNDFILE_${library})
      target_link_libraries(vosgrave_sndfile INTERFACE ${VOSGRAVE_SNDFILE_${library}})
    else()
      target_link_libraries(vosgrave_sndfile INTERFACE ${library})
    endif()
  endforeach()
  target_include_directories(vosgrave_sndfile INTERFACE ${SNDFILE_STATIC_INCLUDE_DIRS})
else()
  target_link_libraries(vosgrave_sndfile INTERFACE PkgConfig::SNDFILE)
endif()
add_library(vosgrave_soxr INTERFACE)
target_link_libraries(vosgrave_soxr INTERFACE PkgConfig::SOXR)

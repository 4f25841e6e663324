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
target_link_libraries(vosgrave_sndfile INTERFACE PkgConfig::SNDFILE)
add_library(vosgrave_soxr INTERFACE)
target_link_libraries(vosgrave_soxr INTERFACE PkgConfig::SOXR)

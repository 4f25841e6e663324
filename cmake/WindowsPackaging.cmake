# What `cmake --install` puts where for Windows: one flat folder holding the
# two programs, the licence, the notices of the libraries in them and a short README, which the portable zip and the
# installer of scripts/package-windows.sh are both made of. The texts get
# Windows line ends, as Notepad of older systems shows no other. Install with
# --strip: the programs in the build folder keep their symbols for debugging.
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/windows-texts/LICENSE.txt @ONLY
  NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${PROJECT_BINARY_DIR}/windows-texts/README.txt
  @ONLY NEWLINE_STYLE CRLF)

# The libraries linked statically into both programs, each with its Debian
# source package's copyright file, as scripts/build-windows-libs.sh keeps them:
# their licences ask for these notices in every binary that carries them.
file(GLOB library_licences LIST_DIRECTORIES false ${VOSGRAVE_WINDOWS_DEPS}/share/licenses/*)
if(NOT library_licences)
  message(FATAL_ERROR "No licences of the cross-built libraries in ${VOSGRAVE_WINDOWS_DEPS}/share/licenses: "
    "build them again with scripts/build-windows-libs.sh")
endif()
string(CONCAT notices "Vosgrave's programs hold these libraries, linked into them. Each is the Debian source\n"
  "package named, whose complete source is Debian's (apt-get source NAME=VERSION); with it and\n"
  "Vosgrave's own source and build scripts the programs can be built again against a changed copy\n"
  "of any of them. The licences they name by their Debian path follow them in full.\n")
set(common_licences)
foreach(licence ${library_licences})
  get_filename_component(library ${licence} NAME)
  file(READ ${licence} text)
  string(APPEND notices "\n==== ${library} ====\n\n${text}")
  string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]+" named "${text}")
  list(APPEND common_licences ${named})
endforeach()
# Outside Debian those paths lead nowhere: the texts themselves, once each.
list(REMOVE_DUPLICATES common_licences)
list(SORT common_licences)
foreach(common ${common_licences})
  string(REGEX REPLACE "[.]$" "" common "${common}")
  if(EXISTS ${common})
    file(READ ${common} text)
    string(APPEND notices "\n==== ${common} ====\n\n${text}")
  endif()
endforeach()
# In CRLF lines as the other texts, written as they are: a configure_file would
# take the copyright lines' "@" for its own.
string(REPLACE "\r" "" notices "${notices}")
string(REPLACE "\n" "\r\n" notices "${notices}")
file(WRITE ${PROJECT_BINARY_DIR}/windows-texts/THIRD-PARTY-NOTICES.txt "${notices}")

install(TARGETS vosgrave vosgrave-cli RUNTIME DESTINATION .)
install(FILES ${PROJECT_BINARY_DIR}/windows-texts/LICENSE.txt ${PROJECT_BINARY_DIR}/windows-texts/README.txt
  ${PROJECT_BINARY_DIR}/windows-texts/THIRD-PARTY-NOTICES.txt DESTINATION .)

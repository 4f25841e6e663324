# What `cmake --install` puts where for Windows: one flat folder holding the
# two programs, the licence and a short README, which the portable zip and the
# installer of scripts/package-windows.sh are both made of. The texts get
# Windows line ends, as Notepad of older systems shows no other. Install with
# --strip: the programs in the build folder keep their symbols for debugging.
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/windows-texts/LICENSE.txt @ONLY
  NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${PROJECT_BINARY_DIR}/windows-texts/README.txt
  @ONLY NEWLINE_STYLE CRLF)

install(TARGETS vosgrave vosgrave-cli RUNTIME DESTINATION .)
install(FILES ${PROJECT_BINARY_DIR}/windows-texts/LICENSE.txt ${PROJECT_BINARY_DIR}/windows-texts/README.txt
  DESTINATION .)

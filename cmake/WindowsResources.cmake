# The resources every Windows program of the project carries: its pictures
# (converted from res/ once, for all of them), its manifest and its version
# resource (res/win32/ProgramIdentity.rc), whose numbers come from the project's
# version alone.
#
#   vosgrave_add_windows_resources(NAME SCRIPT PROGRAM file_name ASSEMBLY name
#     DESCRIPTION text [COMMON_CONTROLS] [DEPENDS file...])
#
# makes the object library NAME of the resource script SCRIPT, to be linked
# into the program PROGRAM.exe (and into the tests that need its resources).
# The script finds the pictures by their file names (128.ico ...) and includes
# "res/win32/ProgramIdentity.rc" for the manifest and the version. The manifest
# (res/win32/Program.manifest.in) names the program ASSEMBLY; DESCRIPTION says
# what the program is, there and in the version; COMMON_CONTROLS asks for
# version 6 of the common controls for its dialogs. DEPENDS names the files
# the script includes besides.

# Windows counts a version in four 16-bit numbers; "1.00" is 1,0,0,0 there,
# while the texts keep the project's own spelling.
set(version_numbers)
foreach(part MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    set(number 0)
  else()
    math(EXPR number "${PROJECT_VERSION_${part}}")
  endif()
  list(APPEND version_numbers ${number})
endforeach()
list(JOIN version_numbers "," VOSGRAVE_VERSION_COMMAS)
list(JOIN version_numbers "." VOSGRAVE_VERSION_DOTTED)

set(VOSGRAVE_PICTURE_DIR ${PROJECT_BINARY_DIR}/pictures)
# The lamps at 100, 150 and 200 %; each icon holds all of its sizes.
set(picture_names 128.ico 147.ico 148.ico 149.ico)
foreach(lamp 135 136 137)
  list(APPEND picture_names ${lamp}.bmp ${lamp}-72.bmp ${lamp}-96.bmp)
endforeach()
list(TRANSFORM picture_names PREPEND ${VOSGRAVE_PICTURE_DIR}/ OUTPUT_VARIABLE VOSGRAVE_PICTURES)
# One conversion for every program: two commands making the same files could
# run at once.
if(NOT TARGET vosgrave_windows_pictures)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  file(GLOB source_pictures CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/res/icons/*.png
    ${PROJECT_SOURCE_DIR}/res/bitmaps/*.png)
  add_custom_command(
    OUTPUT ${VOSGRAVE_PICTURES}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/windows-resources.py
            ${PROJECT_SOURCE_DIR}/res ${VOSGRAVE_PICTURE_DIR}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/windows-resources.py ${source_pictures}
    COMMENT "Converting the Windows programs' pictures"
    VERBATIM
  )
  add_custom_target(vosgrave_windows_pictures DEPENDS ${VOSGRAVE_PICTURES})
endif()

set(VOSGRAVE_COMMON_CONTROLS_DEPENDENCY [[
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
          processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>]])

function(vosgrave_add_windows_resources name script)
  cmake_parse_arguments(PARSE_ARGV 2 RESOURCES "COMMON_CONTROLS" "PROGRAM;ASSEMBLY;DESCRIPTION" "DEPENDS")
  set(program ${RESOURCES_PROGRAM})
  set(assembly_name ${RESOURCES_ASSEMBLY})
  set(description ${RESOURCES_DESCRIPTION})
  set(dependencies)
  if(RESOURCES_COMMON_CONTROLS)
    set(dependencies "\n${VOSGRAVE_COMMON_CONTROLS_DEPENDENCY}")
  endif()
  set(identity_dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  configure_file(${PROJECT_SOURCE_DIR}/res/win32/Program.manifest.in ${identity_dir}/Program.manifest @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/res/win32/ProgramIdentity.h.in ${identity_dir}/ProgramIdentity.h @ONLY)

  add_library(${name} OBJECT ${script})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${identity_dir} ${VOSGRAVE_PICTURE_DIR})
  set(included ${VOSGRAVE_PICTURES} ${identity_dir}/Program.manifest ${identity_dir}/ProgramIdentity.h
    ${PROJECT_SOURCE_DIR}/res/win32/ProgramIdentity.rc ${RESOURCES_DEPENDS})
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS "${included}")
  add_dependencies(${name} vosgrave_windows_pictures)
endfunction()

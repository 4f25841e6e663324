# packaging/ReleaseNotes.cmake - the releases of CHANGELOG.md, as the package
# and the metainfo tell them.
#
# CHANGELOG.md is the one record of the releases: a heading
# "## [VERSION] - YYYY-MM-DD" for each, newest first, groups "### Kind" under
# it and "- " items whose further lines are indented. "## [Unreleased]" is no
# release and reaches neither output; backticks are dropped from both.
#
# vosgrave_release_notes(CHANGELOG OUTPUT MAINTAINER) writes OUTPUT, Debian's
# changelog of every release signed by MAINTAINER (rewritten only when it
# changes, so the package's changelog.gz is not made again at every
# configure), and sets in the caller's scope:
#   RELEASE_VERSION, RELEASE_DATE  the latest release, its date as YYYY-MM-DD
#   METAINFO_RELEASES              the metainfo's <release> elements with their
#                                  notes, newest first, one per line, indented
#                                  for <releases>
# A file that does not keep to that form stops the configure, saying where.

# Debian's changelog lines stay within 80 columns (lintian).
set(DEBIAN_CHANGELOG_COLUMNS 79)

# CMake lists are cut at ";" and not inside "[...]", so the text carries these
# marks in their place while it is handled line by line.
string(ASCII 1 RELEASE_NOTES_SEMICOLON)
string(ASCII 2 RELEASE_NOTES_OPEN_BRACKET)
string(ASCII 3 RELEASE_NOTES_CLOSE_BRACKET)

function(release_notes_restore text out)
  string(REPLACE "${RELEASE_NOTES_SEMICOLON}" ";" text "${text}")
  string(REPLACE "${RELEASE_NOTES_OPEN_BRACKET}" "[" text "${text}")
  string(REPLACE "${RELEASE_NOTES_CLOSE_BRACKET}" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(release_notes_xml text out)
  release_notes_restore("${text}" text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The item as Debian's sub-bullet: "    - " then words, wrapped under the text.
function(release_notes_debian_item text out)
  string(REPLACE " " ";" words "${text}")
  set(lines "")
  set(line "    -")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(length GREATER DEBIAN_CHANGELOG_COLUMNS AND NOT line MATCHES "^ *-?$")
      string(APPEND lines "${line}\n")
      set(line "     ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  release_notes_restore("${lines}${line}\n" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# "Tue, 22 Dec 2026", the day in two digits as date -R writes it: the weekday by Sakamoto's method (0 is Sunday).
function(release_notes_debian_date year month day out)
  set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
  math(EXPR month_index "${month} - 1")
  list(GET month_offsets ${month_index} offset)
  list(GET month_names ${month_index} month_name)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  list(GET weekday_names ${weekday} weekday_name)
  set(${out} "${weekday_name}, ${day} ${month_name} ${year}" PARENT_SCOPE)
endfunction()

function(vosgrave_release_notes changelog output maintainer)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
  file(READ ${changelog} text)
  string(REPLACE ";" "${RELEASE_NOTES_SEMICOLON}" text "${text}")
  string(REPLACE "[" "${RELEASE_NOTES_OPEN_BRACKET}" text "${text}")
  string(REPLACE "]" "${RELEASE_NOTES_CLOSE_BRACKET}" text "${text}")
  string(REPLACE "`" "" text "${text}")
  # A last empty line ends the last item and the last release like any other.
  string(REPLACE "\n" ";" lines "${text}\n\n")
  set(open "${RELEASE_NOTES_OPEN_BRACKET}")
  set(close "${RELEASE_NOTES_CLOSE_BRACKET}")

  set(debian "")
  set(metainfo "")
  set(latest_version "")
  set(latest_date "")
  # Where the reading stands: outside a release, in one (before or in a group),
  # in an item (whose text gathers in item).
  set(in_release FALSE)
  set(in_group FALSE)
  set(item "")
  set(release_items 0)
  set(line_number 0)
  # A heading or the end closes what is open; the end is one last heading.
  list(APPEND lines "## ${open}end${close}")
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    set(where "${changelog}:${line_number}")
    # Close the open item at any line that does not carry it on.
    if(NOT item STREQUAL "" AND NOT line MATCHES "^  +[^ ]")
      release_notes_debian_item("${item}" debian_item)
      release_notes_xml("${item}" xml_item)
      string(APPEND debian "${debian_item}")
      string(APPEND metainfo "          <li>${xml_item}</li>\n")
      set(item "")
      math(EXPR release_items "${release_items} + 1")
    endif()
    if(line MATCHES "^## ")
      if(in_release)
        if(release_items EQUAL 0)
          message(FATAL_ERROR "${changelog}: release ${version} tells no change")
        endif()
        string(APPEND debian "\n -- ${maintainer}  ${debian_date} 12:00:00 +0000\n\n")
        string(APPEND metainfo "        </ul>\n      </description>\n    </release>\n")
      endif()
      set(in_release FALSE)
      set(in_group FALSE)
      if(line MATCHES "^## ${open}([^${close}]+)${close} - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
        set(version ${CMAKE_MATCH_1})
        set(year ${CMAKE_MATCH_2})
        set(month ${CMAKE_MATCH_3})
        set(day ${CMAKE_MATCH_4})
        if(month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31)
          message(FATAL_ERROR "${where}: release ${version} is dated ${year}-${month}-${day}, no day of a year")
        endif()
        if(latest_version STREQUAL "")
          set(latest_version ${version})
          set(latest_date ${year}-${month}-${day})
        endif()
        release_notes_debian_date(${year} ${month} ${day} debian_date)
        string(APPEND debian "vosgrave (${version}) unstable${RELEASE_NOTES_SEMICOLON} urgency=medium\n")
        string(APPEND metainfo "    <release version=\"${version}\" date=\"${year}-${month}-${day}\">\n"
          "      <description>\n")
        set(in_release TRUE)
        set(release_items 0)
      elseif(NOT line MATCHES "^## ${open}(Unreleased|end)${close}$")
        release_notes_restore("${line}" shown)
        message(FATAL_ERROR "${where}: \"${shown}\" is neither \"## [VERSION] - YYYY-MM-DD\" nor \"## [Unreleased]\"")
      endif()
    elseif(NOT in_release)
      # The introduction and what is not released yet.
    elseif(line MATCHES "^### (.+)$")
      if(in_group)
        string(APPEND metainfo "        </ul>\n")
      endif()
      string(APPEND debian "\n  * ${CMAKE_MATCH_1}:\n")
      release_notes_xml("${CMAKE_MATCH_1}" kind)
      string(APPEND metainfo "        <p>${kind}:</p>\n        <ul>\n")
      set(in_group TRUE)
    elseif(line MATCHES "^- (.+)$")
      if(NOT in_group)
        message(FATAL_ERROR "${where}: an item of release ${version} before its first \"### Kind\" heading")
      endif()
      set(item "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  +([^ ].*)$" AND NOT item STREQUAL "")
      string(APPEND item " ${CMAKE_MATCH_1}")
    elseif(NOT line STREQUAL "")
      release_notes_restore("${line}" shown)
      message(FATAL_ERROR "${where}: \"${shown}\" in release ${version} is no heading, item or item's line")
    endif()
  endforeach()
  if(latest_version STREQUAL "")
    message(FATAL_ERROR "${changelog} holds no release \"## [VERSION] - YYYY-MM-DD\"")
  endif()

  # One empty line between entries, none after the last.
  string(REGEX REPLACE "\n+$" "\n" debian "${debian}")
  release_notes_restore("${debian}" debian)
  file(WRITE ${output}.new "${debian}")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
  set(RELEASE_VERSION ${latest_version} PARENT_SCOPE)
  set(RELEASE_DATE ${latest_date} PARENT_SCOPE)
  set(METAINFO_RELEASES "${metainfo}" PARENT_SCOPE)
endfunction()

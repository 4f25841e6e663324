#!/usr/bin/env bash
# lamp_at_each_dpi.sh "EMULATOR" SETUP_LAMP_TEST_EXE
#
# The Setup dialog's lamp on displays of 150 and 200 %: SetupLampTest's test
# of the display's DPI, run in a wine prefix of its own set to 144 and then
# 192 dpi (the DPI is read when the prefix's wineserver starts, so it is
# restarted after each change). A prefix of its own, so that no other test
# loses its wineserver to the restarts; it is made anew and removed after. It
# maps the dialog font as the tests' prefix (WINEPREFIX) does, so that the box
# is the one the template was drawn for.
set -euo pipefail
read -r -a emulator <<<"${1:?usage: lamp_at_each_dpi.sh EMULATOR SETUP_LAMP_TEST_EXE}"
test_program=${2:?usage: lamp_at_each_dpi.sh EMULATOR SETUP_LAMP_TEST_EXE}
tests_prefix=${WINEPREFIX:?the prefix of the tests, whose font replacements are taken}
work=$(mktemp -d "${TMPDIR:-/tmp}/vglampdpi.XXXXXX")
export WINEDEBUG=-all
fonts='HKCU\Software\Wine\Fonts\Replacements'
wine reg export "$fonts" "$work/fonts.reg" /y >/dev/null 2>&1 \
    || { echo "lamp_at_each_dpi: $tests_prefix maps no fonts" >&2; exit 1; }
export WINEPREFIX=$work/prefix
stop() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$work"
}
trap stop EXIT

WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" wine wineboot --init >/dev/null 2>&1
wine reg import "$work/fonts.reg" >/dev/null 2>&1
wineserver -w
for dpi in 144 192; do
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    wineserver -k || true
    wineserver -w
    VOSGRAVE_EXPECTED_DPI=$dpi "${emulator[@]}" "$test_program" \
        --gtest_filter='SetupLampTest.TheLampFillsItsBoxAtTheDisplaysDpi' \
        || { echo "lamp_at_each_dpi: the lamp does not fill its box at $dpi dpi" >&2; exit 1; }
done

#!/usr/bin/env bash
# hardened_programs.sh PROGRAM...
#
# Each program, as built for the package, carries what Debian's hardening
# flags make of a program: position-independent, its relocations read-only
# after start (relro) and all bound at start (now), the stack protector's
# check, and fortified C library calls (_FORTIFY_SOURCE). Reads the ELF with
# readelf; exits 1 naming each program and what it lacks.
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: hardened_programs.sh PROGRAM..." >&2; exit 2; }
status=0
for program in "$@"; do
    lacks=()
    header=$(readelf -hW "$program")
    segments=$(readelf -lW "$program")
    dynamic=$(readelf -dW "$program")
    symbols=$(readelf --dyn-syms -W "$program")
    grep -q 'Type: *DYN' <<<"$header" || lacks+=("position independence (PIE)")
    grep -q GNU_RELRO <<<"$segments" || lacks+=("read-only relocations (-z relro)")
    grep -Eq 'BIND_NOW|Flags:.* NOW' <<<"$dynamic" || lacks+=("immediate binding (-z now)")
    grep -q ' __stack_chk_fail' <<<"$symbols" || lacks+=("the stack protector (-fstack-protector-strong)")
    grep -Eq ' __[a-z0-9_]+_chk(@|$)' <<<"$symbols" || lacks+=("fortified calls (-D_FORTIFY_SOURCE=2)")
    if [ ${#lacks[@]} -gt 0 ]; then
        status=1
        for lack in "${lacks[@]}"; do echo "$program lacks $lack" >&2; done
    fi
done
exit "$status"

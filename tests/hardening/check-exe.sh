#!/usr/bin/env bash
# Checks the shipped Windows executable: it imports only system DLLs (no
# driver DLL, no compiler runtime), has ASLR, DEP and high-entropy VA set in
# its PE header, and its folder holds no ftd2xx.dll that could shadow the
# vendor's driver.
#   check-exe.sh DIST_FOLDER [OBJDUMP]
set -u
dist=${1:?usage: check-exe.sh DIST_FOLDER [OBJDUMP]}
objdump=${2:-x86_64-w64-mingw32-objdump}
exe="$dist/zepran.exe"
fail=0
bad() { echo "FAIL: $*"; fail=1; }

[ -f "$exe" ] || { echo "FAIL: $exe is missing"; exit 1; }
headers=$("$objdump" -p "$exe") || { echo "FAIL: $objdump cannot read $exe"; exit 1; }

# Windows' own DLLs; anything else would have to be shipped beside the exe.
system_dlls='^(kernel32|user32|gdi32|msvcrt|advapi32|shell32|comctl32|comdlg32|ole32|oleaut32|ws2_32|ntdll|bcrypt|api-ms-win-.*)\.dll$'
imports=$(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$imports" ] || bad "no import table found"
while read -r dll; do
    [ -z "$dll" ] && continue
    if ! [[ $dll =~ $system_dlls ]]; then bad "imports $dll"; else echo "ok: imports $dll"; fi
done <<< "$imports"

flags=$(printf '%s\n' "$headers" | awk '/^DllCharacteristics/ {print $2}')
[ -n "$flags" ] || bad "no DllCharacteristics in the PE header"
value=$((16#${flags:-0}))
check_flag() {  # bit name
    if (( value & $1 )); then echo "ok: $2"; else bad "$2 not set (DllCharacteristics $flags)"; fi
}
check_flag 0x0020 "high-entropy VA"
check_flag 0x0040 "ASLR (dynamic base)"
check_flag 0x0100 "DEP (NX compatible)"

strays=$(find "$dist" -iname 'ftd2xx.dll')
[ -z "$strays" ] || bad "a driver DLL lies beside the program: $strays"
others=$(find "$dist" -mindepth 1 ! -name zepran.exe)
[ -z "$others" ] || bad "dist/ holds more than zepran.exe: $others"

if [ "$fail" -ne 0 ]; then echo "hardening check failed"; exit 1; fi
echo "hardening check passed"

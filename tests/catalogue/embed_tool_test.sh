#!/usr/bin/env bash
# Runs zepran-embed-catalogue on one small catalogue made up here and checks
# its verdict: broken inputs stop it with a non-zero status and a message
# naming the file and the place; a sound catalogue becomes a source file.
#
#   embed_tool_test.sh <tool> <work folder> <case>
set -u
tool=$1
work=$2/$3
case_name=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

# A header for hardware 0x1A01, bootloader 0x0207, software 0x0213.
header() { printf '\x01\x00\x00\x00\x00\x00\x01\x1A\x07\x02\x13\x02\xFF\xFF\xFF\xFF'; }
# A stored frame file: 0x01, the length byte, then `count` bytes.
frame() { printf '\x01'"$(printf '\\x%02X' "$1")"; head -c "$2" /dev/zero | tr '\0' '\245'; }

good_table() { printf '0 "ZX-100 English" 0x13 0x02 good.bin\n'; }
good_image() { { header; printf '\x01\x04\x01\x02\x03\x04\x00'; } > good.bin; }
good_frames() { frame 40 40 > info.bin; frame 40 40 > bridge.bin; }

expect_status=1
case $case_name in
  accepts_a_sound_catalogue)
    good_image; good_frames
    { printf '# comment\n\n'; good_table; printf '6  "Last"  255 010  good.bin\r\n'; } > slots.txt
    expect_status=0 ;;
  record_past_the_end)
    { header; printf '\x01\x04\x01\x02\x03\x04\x01\x10\xAA'; } > bad.bin; good_frames
    printf '0 "A" 1 2 bad.bin\n' > slots.txt
    expect_message="bad\.bin: offset 22 \(0x16\): record runs past the end" ;;
  zero_length_final_record)
    { header; printf '\x01\x04\x01\x02\x03\x04\x03\x00\x00'; } > bad.bin; good_frames
    printf '0 "A" 1 2 bad.bin\n' > slots.txt
    expect_message="bad\.bin: offset 22 \(0x16\): FinalFrameRecord \(type 3\) with a zero-length payload" ;;
  zero_length_stop_record_accepted)
    { header; printf '\x01\x04\x01\x02\x03\x04\x04\x00\x00'; } > good.bin; good_frames
    good_table > slots.txt
    expect_status=0 ;;
  no_end_record)
    { header; printf '\x01\x04\x01\x02\x03\x04'; } > bad.bin; good_frames
    printf '0 "A" 1 2 bad.bin\n' > slots.txt
    expect_message="bad\.bin: offset 22 \(0x16\): no EndRecord" ;;
  image_shorter_than_header)
    printf '\x01\x00\x00' > bad.bin; good_frames
    printf '0 "A" 1 2 bad.bin\n' > slots.txt
    expect_message="bad\.bin: offset 3 \(0x03\): image shorter than its 16-byte header" ;;
  name_over_fifteen_characters)
    good_image; good_frames
    { good_table; printf '1 "ZX-100 Portugues" 1 2 good.bin\n'; } > slots.txt
    expect_message="slots\.txt:2: name \"ZX-100 Portugues\" has 16 characters, at most 15 fit" ;;
  name_not_ascii)
    good_image; good_frames
    printf '3 "Fran\xE7ais" 1 2 good.bin\n' > slots.txt
    expect_message="slots\.txt:1: name has a character that is not printable ASCII at column 5" ;;
  slot_out_of_range)
    good_image; good_frames
    printf '7 "A" 1 2 good.bin\n' > slots.txt
    expect_message="slots\.txt:1: slot number 0 to 6 expected" ;;
  slot_listed_twice)
    good_image; good_frames
    { good_table; good_table; } > slots.txt
    expect_message="slots\.txt:2: slot 0 is listed twice" ;;
  version_byte_too_large)
    good_image; good_frames
    printf '0 "A" 0x100 2 good.bin\n' > slots.txt
    expect_message="slots\.txt:1: minor version byte" ;;
  image_file_missing)
    good_frames
    printf '0 "A" 1 2 missing.bin\n' > slots.txt
    expect_message="missing\.bin: cannot open" ;;
  frame_length_byte_too_large)
    good_image; frame 40 39 > info.bin; frame 40 40 > bridge.bin; good_table > slots.txt
    expect_message="info\.bin: offset 1 \(0x01\): length byte says 40 frame bytes, the file holds 39" ;;
  frame_length_byte_too_small)
    good_image; frame 40 40 > info.bin; frame 39 40 > bridge.bin; good_table > slots.txt
    expect_message="bridge\.bin: offset 1 \(0x01\): length byte says 39 frame bytes, the file holds 40" ;;
  frame_without_prefix)
    good_image; frame 40 40 > info.bin; { printf '\x02\x28'; head -c 40 /dev/zero; } > bridge.bin
    good_table > slots.txt
    expect_message="bridge\.bin: offset 0 \(0x00\): first byte is 0x02, 0x01 expected" ;;
  *)
    echo "unknown case $case_name"; exit 2 ;;
esac

# A failed run must not leave an earlier output behind.
[ "$expect_status" -ne 0 ] && echo stale > out.cpp
"$tool" "$work/slots.txt" "$work/info.bin" "$work/bridge.bin" "$work/out.cpp" > stdout.txt 2> stderr.txt
status=$?
failed=0
if [ "$expect_status" -eq 0 ] && [ "$case_name" != accepts_a_sound_catalogue ]; then
  if [ $status -ne 0 ]; then echo "expected success, got status $status:"; cat stderr.txt; failed=1; fi
  grep -qF 'SlotImage0' out.cpp 2> /dev/null || { echo "out.cpp lacks the image"; failed=1; }
elif [ "$expect_status" -eq 0 ]; then
  if [ $status -ne 0 ]; then echo "expected success, got status $status:"; cat stderr.txt; failed=1; fi
  # The generated source holds both slots with the digest of their image
  # file, the empty ones between, the frames, and the catalogue's digest.
  image_digest=$(sha256sum good.bin | cut -c1-64 | sed 's/../0x\U&, /g; s/, $//')
  for want in "{\"ZX-100 English\", {0x13, 0x02, 0, 0}, SlotImage0, 23," "{\"Last\", {0xFF, 0x0A, 0, 0}, SlotImage6, 23," \
              "{$image_digest}}," '{"", {0, 0, 0, 0}, nullptr, 0, {}}' 'ShippedInfoRequestFrame[41 + 1]' \
              'ShippedBridgeRequestFrame[41 + 1]' \
              '"\x01\x00\x00\x00\x00\x00\x01\x1A\x07\x02\x13\x02\xFF\xFF\xFF\xFF\x01\x04\x01\x02\x03\x04\x00"'; do
    grep -qF -- "$want" out.cpp 2> /dev/null || { echo "out.cpp lacks: $want"; failed=1; }
  done
  [ "$(grep -cF '{"", {0, 0, 0, 0}, nullptr, 0, {}}' out.cpp 2> /dev/null)" = 5 ] || { echo "expected five empty slots"; failed=1; }
  [ "$(grep -cF "{$image_digest}}," out.cpp 2> /dev/null)" = 2 ] || { echo "expected the image's digest twice"; failed=1; }
  # The catalogue's digest over what the program carries: per slot the name
  # field, the version bytes, the image size (little endian) and the image;
  # then both frames (length byte and bytes).
  slot_bytes() {  # name minor major
    printf '%s' "$1"; head -c $((16 - ${#1})) /dev/zero; printf "\\x$2\\x$3\\x00\\x00"
    if [ -n "$1" ]; then printf '\x17\x00\x00\x00'; cat good.bin; else head -c 4 /dev/zero; fi
  }
  frame_bytes() { printf '\x28'; head -c 40 /dev/zero | tr '\0' '\245'; }
  catalogue_digest=$({ slot_bytes "ZX-100 English" 13 02; for k in 1 2 3 4 5; do slot_bytes "" 00 00; done
                       slot_bytes "Last" FF 0A; frame_bytes; frame_bytes; } | sha256sum | cut -c1-64 |
                     sed 's/../0x\U&, /g; s/, $//')
  grep -qF -- "ShippedCatalogueSha256[32] = {$catalogue_digest};" out.cpp ||
    { echo "out.cpp lacks the catalogue's digest {$catalogue_digest}:"; grep ShippedCatalogueSha256 out.cpp; failed=1; }
else
  if [ $status -eq 0 ]; then echo "expected failure, got success"; failed=1; fi
  if ! grep -qE -- "$expect_message" stderr.txt; then
    echo "message does not match: $expect_message"; echo "got:"; cat stderr.txt; failed=1
  fi
  if [ -e out.cpp ]; then echo "a failed run left out.cpp in place"; failed=1; fi
fi
[ $failed -eq 0 ] && echo "ok: $case_name"
exit $failed

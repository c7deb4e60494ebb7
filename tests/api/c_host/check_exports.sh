#!/bin/sh
# Compares the dynamic symbols a library defines with the expected list.
set -eu
lib=$1
expected=$2
found=$(nm -D --defined-only "$lib" | awk 'NF == 3 { print $3 }' | sort)
if [ "$found" != "$(sort "$expected")" ]; then
  echo "exported symbols differ from $expected:"
  echo "$found"
  exit 1
fi
echo "exports ok ($(echo "$found" | wc -l) symbols)"

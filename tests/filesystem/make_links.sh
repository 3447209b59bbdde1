#!/bin/sh
# Linux-side links for the file-system tests: Wine shows a symlink to a directory as a reparse
# point (tag 0) and resolves links in final paths, but cannot create links itself.
set -e
dir=$1
rm -rf "$dir"
mkdir -p "$dir/target" "$dir/rmall/keep" "$dir/rmall/tree/sub"
printf 'inside' >"$dir/target/inside.txt"
printf 'file' >"$dir/file.txt"
ln -s target "$dir/dirlink"
ln -s file.txt "$dir/filelink"
ln -s missing "$dir/broken"
printf 'keep' >"$dir/rmall/keep/inner.txt"
printf 'x' >"$dir/rmall/tree/sub/x.txt"
ln -s ../keep "$dir/rmall/tree/link"

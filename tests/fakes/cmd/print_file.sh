#!/bin/sh
# Prints the file named by its first argument, so a test can change the
# answer between runs; counts the runs in "$1.runs".
echo run >> "$1.runs"
cat "$1"

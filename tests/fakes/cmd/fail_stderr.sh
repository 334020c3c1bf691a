#!/bin/sh
# Writes its first argument to stderr and exits with status 1.
printf '%s' "$1" >&2
exit 1

#!/bin/sh
# Ends by its own SIGTERM, after writing its first argument to stderr.
printf '%s' "$1" >&2
kill -TERM $$

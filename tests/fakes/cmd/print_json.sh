#!/bin/sh
# Prints its first argument (a JSON document) on stdout.
printf '%s\n' "$1"

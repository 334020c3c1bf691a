#!/bin/sh
# Sleeps for the given number of seconds, printing nothing.
exec sleep "$1"

#!/bin/sh
# Reads stdin to its end (hangs unless stdin is at EOF), then prints
# credentials whose key id is the number of bytes read.
n=$(cat | wc -c | tr -d ' ')
printf '{"mode":"AK","access_key_id":"read%s","access_key_secret":"s"}\n' "$n"

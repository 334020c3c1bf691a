#!/bin/sh
# Prints its JSON argument, then leaves a background child that holds stdout
# open and writes its pid to the file named by the second argument. With a
# third argument "wait" it also waits for that child instead of exiting.
printf '%s\n' "$1"
sleep 30 &
echo $! > "$2"
if [ "$3" = "wait" ]; then wait; fi
exit 0

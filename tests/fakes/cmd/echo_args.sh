#!/bin/sh
# Prints credentials whose key id is the argument count and whose secret
# joins the arguments with "|"; the token is $VOK_TEST_EXTERNAL_ENV.
n=$#
joined=""
for a in "$@"; do joined="$joined|$a"; done
printf '{"mode":"AK","access_key_id":"n%s","access_key_secret":"%s","sts_token":"%s"}\n' "$n" "$joined" "$VOK_TEST_EXTERNAL_ENV"

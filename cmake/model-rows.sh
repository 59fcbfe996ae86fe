#!/bin/sh
# Prints the rows of cmake/models.cmake, one a line: code folder prefix library demo.
sed -n 's/^[[:space:]]*"\([^"]*\)"[[:space:]]*$/\1/p' "$(dirname "$0")/models.cmake"

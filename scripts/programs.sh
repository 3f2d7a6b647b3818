# Finds the programs a build made. Sourced; defines one function. Each build folder holds
# programs.txt, "name<TAB>path" per program, written by CMake from its own targets: a script never
# types where a program lands, so a target moved to another folder is still found.

# sorvan_program BUILD NAME: prints the path of program NAME of the build folder BUILD; fails with
# a message naming both when the build has no such program.
sorvan_program() {
  local list=$1/programs.txt path
  if [ ! -f "$list" ]; then
    echo "$1: no programs.txt; configure the build folder first" >&2
    return 1
  fi
  path=$(awk -F '\t' -v name="$2" '$1 == name { print $2; exit }' "$list")
  if [ -z "$path" ]; then
    echo "$1: the build makes no program \"$2\" (see $list)" >&2
    return 1
  fi
  printf '%s\n' "$path"
}

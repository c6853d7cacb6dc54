# SPDX-License-Identifier: MIT
# Reads rows/packages.txt, then rows/rows.txt (in that order, as two files), into arrays for the
# awk program given after it; a line of either that is not of its table's shape stops with its
# file and number, and so does a toolchain file that is not in ROOT/cmake/, where ROOT is given.
# Sets:
#   group_count, group_name[i], group_packages[i], group_apt[i], group_for[i], group_index[name]
#   row_count, row_name[i], row_toolchain[i], row_settings[i], row_then[i], row_groups[i],
#   row_runs[i], row_what[i], row_index[name]
function refuse(why) {
  printf "%s:%d: %s\n", FILENAME, FNR, why > "/dev/stderr"
  failed = 1
  exit 1
}
FNR == 1 { table++ }
/^#/ || /^$/ { next }
table == 1 {
  if (split($0, field, / \| /) != 4) refuse("not GROUP | PACKAGES | APT | FOR: " $0)
  if (field[1] !~ /^[a-z0-9][a-z0-9.+-]*$/) refuse("not a group's name: " field[1])
  if (field[1] in group_index) refuse("a second group " field[1])
  if (field[3] != "-" && field[3] !~ /^--[a-z-]+$/) refuse("not an apt-get option or -: " field[3])
  group_count++
  group_index[field[1]] = group_count
  group_name[group_count] = field[1]
  group_packages[group_count] = field[2]
  group_apt[group_count] = field[3]
  group_for[group_count] = field[4]
  next
}
table == 2 {
  if (split($0, field, / \| /) != 7)
    refuse("not ROW | TOOLCHAIN | SETTINGS | THEN | PACKAGES | RUNS ON | WHAT IT IS: " $0)
  if (field[1] !~ /^[a-z0-9][a-z0-9_-]*$/) refuse("not a row's name: " field[1])
  if (field[1] in row_index) refuse("a second row " field[1])
  if (field[2] != "-" && field[2] !~ /^[a-z0-9_-]+$/) refuse("not a toolchain's name or -: " field[2])
  if (field[2] != "-" && ROOT != "") {
    toolchain = ROOT "/cmake/" field[2] ".cmake"
    if ((getline line < toolchain) < 0) refuse("no toolchain file cmake/" field[2] ".cmake")
    close(toolchain)
  }
  count = split(field[3], setting, / /)
  for (s = 1; s <= count; s++)
    if (setting[s] !~ /^[A-Z][A-Z0-9_]*=[^ ]+$/) refuse("not NAME=VALUE: " setting[s])
  if (field[4] != "run" && field[4] != "test" && field[4] != "test verbose" &&
      field[4] !~ /^test except [^ ]+$/)
    refuse("not run, test, test verbose or test except REGEX: " field[4])
  count = split(field[5], wanted, / /)
  for (s = 1; s <= count; s++)
    if (!(wanted[s] in group_index)) refuse("no group " wanted[s] " in rows/packages.txt")
  row_count++
  row_index[field[1]] = row_count
  row_name[row_count] = field[1]
  row_toolchain[row_count] = field[2]
  row_settings[row_count] = field[3]
  row_then[row_count] = field[4]
  row_groups[row_count] = field[5]
  row_runs[row_count] = field[6]
  row_what[row_count] = field[7]
  next
}

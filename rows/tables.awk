# SPDX-License-Identifier: MIT
# Prints a table of the docs from the tables that read.awk has read: TABLE=rows, the platform
# rows (every row with a toolchain file), or TABLE=packages, every group of packages with the
# rows that need it.
function code_list(text,    count, word, w, out) {
  count = split(text, word, / /)
  out = ""
  for (w = 1; w <= count; w++) out = out (w > 1 ? ", " : "") "`" word[w] "`"
  return out
}
function package_list(text,    count, word, w, out) {
  count = split(text, word, / /)
  out = ""
  for (w = 1; w <= count; w++) {
    if (word[w] ~ /^kernel:/) word[w] = "Debian's kernel and busybox-static of " substr(word[w], 8) \
                                        " (`tests/system/fetch " substr(word[w], 8) "`)"
    else word[w] = "`" word[w] "`"
    out = out (w > 1 ? ", " : "") word[w]
  }
  return out
}
END {
  if (failed) exit 1
  if (TABLE == "rows") {
    print "| Preset | What it is | Its programs run on | Packages (groups of [Packages](building.md#packages)) |"
    print "|---|---|---|---|"
    for (i = 1; i <= row_count; i++)
      if (row_toolchain[i] != "-")
        print "| `" row_name[i] "` | " row_what[i] " | " row_runs[i] " | " code_list(row_groups[i]) " |"
  } else if (TABLE == "packages") {
    print "| Group | Packages | For | Rows |"
    print "|---|---|---|---|"
    for (g = 1; g <= group_count; g++) {
      rows = ""
      needed = 0
      for (i = 1; i <= row_count; i++)
        if (index(" " row_groups[i] " ", " " group_name[g] " ")) {
          rows = rows (needed ? " " : "") row_name[i]
          needed++
        }
      if (!needed) rows = "none: CI's own"
      else if (needed == row_count) rows = "every row"
      else rows = code_list(rows)
      print "| `" group_name[g] "` | " package_list(group_packages[g]) \
            (group_apt[g] == "-" ? "" : " (with `" group_apt[g] "`)") " | " group_for[g] " | " rows " |"
    }
  } else {
    print "tables.awk: TABLE is rows or packages" > "/dev/stderr"
    exit 1
  }
}

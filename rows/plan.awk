# SPDX-License-Identifier: MIT
# Prints what rows/install-packages runs for the rows named in ROWS (a space between names; ALL=1
# for every group), from the tables that read.awk has read, a step a line:
#   architecture ARCH          a foreign architecture to add to dpkg (never NATIVE)
#   install OPTION PACKAGE...  packages apt-get installs with OPTION (- for none)
#   fetch ARCH...              Debian's kernels and busybox-static to fetch
END {
  if (failed) exit 1
  count = split(ROWS, asked, / /)
  for (r = 1; r <= count; r++) {
    if (!(asked[r] in row_index)) {
      print "rows/install-packages: no row " asked[r] " in rows/rows.txt" > "/dev/stderr"
      exit 2
    }
    groups = split(row_groups[row_index[asked[r]]], group, / /)
    for (g = 1; g <= groups; g++) wanted[group[g]] = 1
  }
  for (g = 1; g <= group_count; g++) {
    if (!ALL && !(group_name[g] in wanted)) continue
    packages = split(group_packages[g], package, / /)
    for (p = 1; p <= packages; p++) {
      name = package[p]
      if (name ~ /^kernel:/) {
        arch = substr(name, 8)
        if (!(arch in kernel)) { kernel[arch] = 1; kernels = kernels " " arch }
      } else {
        arch = name ~ /:/ ? substr(name, index(name, ":") + 1) : ""
        option = group_apt[g]
        if (name in seen) continue
        seen[name] = 1
        if (!(option in listed)) { listed[option] = ""; options[++option_count] = option }
        listed[option] = listed[option] " " name
      }
      if (arch != "" && arch != NATIVE && !(arch in foreign)) {
        foreign[arch] = 1
        print "architecture " arch
      }
    }
  }
  for (o = 1; o <= option_count; o++) print "install " options[o] listed[options[o]]
  if (kernels != "") print "fetch" kernels
}

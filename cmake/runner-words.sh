# SPDX-License-Identifier: MIT
# What the project's runners that run a program on another machine share (cmake/ssh-run on a
# board, cmake/qemu-system-run on the target's own kernel): each sources this file.

# A word for the other machine's shell, whatever it holds: in single quotes, each of its own
# single quotes closed, escaped and opened again (the x keeps a trailing newline).
quoted() {
  word=$(printf '%sx' "$1" | sed "s/'/'\\\\''/g")
  printf "'%s'" "${word%x}"
}

# What the program left, brought back: every entry of the folder $1, whatever its name, moved
# into the current folder, which keeps its own mode.  Fails where one could not be moved.
bring_back() {
  brought=0
  for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    if [ -e "$entry" ] || [ -L "$entry" ]; then
      mv "$entry" . || brought=1
    fi
  done
  return "$brought"
}

# SPDX-License-Identifier: MIT
# Prints CMakePresets.json from the tables that read.awk has read.
function quoted(text) {
  gsub(/\\/, "\\\\", text)
  gsub(/"/, "\\\"", text)
  return "\"" text "\""
}
function preset_of(i) { return row_name[i] == "test" ? "default" : row_name[i] }
function packages_of(i) { return row_settings[i] ~ /(^| )WIN32_TEST_PACKAGES=/ }
# A preset: its members, each a "key": value already written, joined by SUBSEP.
function emit(members, last,    count, member, m) {
  count = split(members, member, SUBSEP)
  print "    {"
  for (m = 1; m <= count; m++) print "      " member[m] (m < count ? "," : "")
  print "    }" (last ? "" : ",")
}
function cache_variables(i,    count, setting, s, name, value, text) {
  count = split(row_settings[i], setting, / /)
  text = ""
  for (s = 1; s <= count; s++) {
    name = substr(setting[s], 1, index(setting[s], "=") - 1)
    value = substr(setting[s], index(setting[s], "=") + 1)
    text = text (s > 1 ? "," : "") "\n        " quoted(name) ": " (value == "null" ? "null" : quoted(value))
  }
  return "\"cacheVariables\": {" text "\n      }"
}
function configure(i, members) {
  members = "\"name\": " quoted(preset_of(i)) SUBSEP "\"displayName\": " quoted(row_what[i])
  if (row_name[i] == "test")
    members = members SUBSEP "\"generator\": \"Ninja\"" SUBSEP "\"binaryDir\": \"${sourceDir}/build/${presetName}\""
  else
    members = members SUBSEP "\"inherits\": \"default\""
  if (row_toolchain[i] != "-")
    members = members SUBSEP "\"toolchainFile\": " quoted("${sourceDir}/cmake/" row_toolchain[i] ".cmake")
  if (row_settings[i] != "") members = members SUBSEP cache_variables(i)
  return members
}
function test_preset(i, members) {
  members = "\"name\": " quoted(preset_of(i)) SUBSEP "\"configurePreset\": " quoted(preset_of(i))
  if (row_name[i] == "test")
    return members SUBSEP "\"output\": {\n        \"outputOnFailure\": true\n      }" \
                   SUBSEP "\"execution\": {\n        \"noTestsAction\": \"error\",\n        \"jobs\": 16,\n" \
                          "        \"resourceSpecFile\": \"${sourceDir}/build/${presetName}/processors.json\"\n      }"
  if (row_then[i] == "test verbose")
    return members SUBSEP "\"output\": {\n        \"verbosity\": \"verbose\"\n      }" \
                   SUBSEP "\"execution\": {\n        \"noTestsAction\": \"error\"\n      }"
  members = members SUBSEP "\"inherits\": \"default\""
  if (row_then[i] ~ /^test except /)
    members = members SUBSEP "\"filter\": {\n        \"exclude\": {\n          \"name\": " \
              quoted(substr(row_then[i], 13)) "\n        }\n      }"
  return members
}
function step(type, name) {
  return "\n        {\n          \"type\": \"" type "\",\n          \"name\": " quoted(name) "\n        }"
}
function workflow(i, steps) {
  steps = step("configure", preset_of(i)) "," step("build", preset_of(i))
  if (packages_of(i)) steps = steps "," step("package", preset_of(i))
  if (row_then[i] ~ /^test/) steps = steps "," step("test", preset_of(i))
  return "\"name\": " quoted(row_name[i]) SUBSEP "\"steps\": [" steps "\n      ]"
}
function section(title, kind, last,    i, wanted, count, picked) {
  count = 0
  for (i = 1; i <= row_count; i++) {
    wanted = kind == "configure" || kind == "build" || kind == "workflow" ||
             (kind == "test" && row_then[i] ~ /^test/) || (kind == "package" && packages_of(i))
    if (wanted) picked[++count] = i
  }
  print "  " quoted(title) ": ["
  for (i = 1; i <= count; i++) {
    if (kind == "configure") emit(configure(picked[i]), i == count)
    else if (kind == "build")
      emit("\"name\": " quoted(preset_of(picked[i])) SUBSEP "\"configurePreset\": " quoted(preset_of(picked[i])) \
           (row_then[picked[i]] == "run" ? SUBSEP "\"targets\": [\n        \"run\"\n      ]" : ""), i == count)
    else if (kind == "test") emit(test_preset(picked[i]), i == count)
    else if (kind == "package")
      emit("\"name\": " quoted(preset_of(picked[i])) SUBSEP "\"configurePreset\": " quoted(preset_of(picked[i])), i == count)
    else emit(workflow(picked[i]), i == count)
  }
  print "  ]" (last ? "" : ",")
}
END {
  if (failed) exit 1
  if (!("test" in row_index)) { print "rows/rows.txt: no row test, whose presets all inherit" > "/dev/stderr"; exit 1 }
  print "{"
  print "  \"version\": 6,"
  print "  \"cmakeMinimumRequired\": {\n    \"major\": 3,\n    \"minor\": 25,\n    \"patch\": 0\n  },"
  print "  \"vendor\": {\n    \"win32_test\": \"made by rows/make from rows/rows.txt: change that table, not this file\"\n  },"
  section("configurePresets", "configure")
  section("buildPresets", "build")
  section("testPresets", "test")
  section("packagePresets", "package")
  section("workflowPresets", "workflow", 1)
  print "}"
}

// SPDX-License-Identifier: MIT
// Runs the built program as a user would: in a folder of its own, with its output caught
// through pipes or a pseudo-terminal, and the report compared with what it must say.
#pragma once

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace harness
{

// How one run of a command ended, and what it wrote.
struct Outcome
{
  std::string out;              // standard output; on a terminal, everything the terminal showed
  std::string err;              // standard error (empty on a terminal, where it is part of out)
  int exit_code = -1;           // the exit status, or -1 when the process was killed
  int signal = 0;               // the signal that killed it, or 0
  bool hung = false;            // it did not end within its limit and was killed
  double processor_seconds = 0; // the processor time it spent, with the children it waited for
};

enum class Channel
{
  pipes,    // standard output and standard error are two pipes
  file,     // standard output is a file, read back after the run; standard error a pipe
  terminal, // both are one pseudo-terminal, read back with its "\r\n" turned into "\n"
};

// What a standard descriptor of a run is, where a case does not leave it to the channel.
enum class Descriptor
{
  usual,     // standard input from /dev/null; output and errors as the channel has them
  closed,    // not open at all
  full,      // /dev/full, where every write fails with "No space left on device"
  read_only, // /dev/null opened for reading alone, where every write fails
  file,      // the file `file` of the run's folder, made or emptied first, as `>file` does
  appended,  // the same file, kept and written at its end, as `>>file` does
  nameless,  // a file that never had a name (O_TMPFILE), as `make -O` collects a job's output in
};

struct Descriptors
{
  Descriptor in = Descriptor::usual;
  Descriptor out = Descriptor::usual;
  Descriptor err = Descriptor::usual;
  const char *file = nullptr; // for Descriptor::file and appended: a name in the run's folder,
                              // or an absolute path
};

// Runs argv[0] (searched on PATH when it has no slash) in the folder cwd, with standard input
// from /dev/null, and waits for it; a run that hangs is killed, with all it started, after a
// minute (after `limit`, on pipes and into a file).  `descriptors` applies to the pipes and the
// file, not to a terminal.
Outcome run (const std::vector<std::string> &argv, const std::string &cwd,
             Channel channel = Channel::pipes, Descriptors descriptors = {},
             std::chrono::seconds limit = std::chrono::minutes (1));

// The program under test: as the build made it, or the one that $WIN32_TEST_PROGRAM names (the
// program of a package).
std::string program ();

// The name this process has in the system's list of processes.
std::string own_process_name ();

// Where a command is found on PATH, or "" where it is not.
std::string find_on_path (const std::string &command);

// argv, to be run as the unprivileged user nobody: through setpriv when this process is root,
// as it is when this process is not.  Empty when root has no setpriv to do it with.
std::vector<std::string> as_unprivileged (std::vector<std::string> argv);

// The names in a folder, sorted.
std::vector<std::string> entries (const std::string &folder);

// Each name in a folder with its size, that of a link itself for a link.
std::map<std::string, long long> file_sizes (const std::string &folder);

// A fresh folder under the temporary directory, removed with all it holds when it goes.
class ScratchDir
{
public:
  ScratchDir ();
  ~ScratchDir ();
  ScratchDir (const ScratchDir &) = delete;
  ScratchDir &operator= (const ScratchDir &) = delete;

  const std::string &
  path () const
  {
    return path_;
  }
  std::string
  operator/ (const std::string &name) const
  {
    return path_ + "/" + name;
  }

  // The names in the folder, sorted.
  std::vector<std::string>
  entries () const
  {
    return harness::entries (path_);
  }

private:
  std::string path_;
};

// A copy of the program in `folder`, which is opened to all, for runs as another user: the
// build's own may stand where nobody cannot reach it.
std::string program_in (const ScratchDir &folder);

void write_file (const std::string &path, const std::string &content);
std::string read_file (const std::string &path);

// Each line of the form that `ls -l` gives for a file becomes "[ls -l: MODE NAME, SIZE bytes]",
// so that a report can be compared as text although owner and date vary.
std::string normalize_listings (const std::string &report);

// A regular expression that matches `text` alone.
std::string exactly (const std::string &text);

// A pattern for standard error: whatever the listings said there first, then `line`, once.
std::string after_listings (const std::string &line);

// A row of a case table, shown by its name where GoogleTest would show its bytes (a failing
// case's parameter).  A test file takes it in with `using harness::operator<<;`.
template <class Row>
auto
operator<< (std::ostream &stream, const Row &row) -> decltype (stream << row.name)
{
  return stream << row.name;
}

// Names each case of a parameterized test by the `name` of its row in the table.
struct CaseName
{
  template <class Info>
  std::string
  operator() (const Info &row) const
  {
    return row.param.name;
  }
};

} // namespace harness

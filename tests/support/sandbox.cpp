/*
 * Builds a throw-away host out of files and runs programs against it with their output captured.
 * Sandbox methods only write or read files below one temporary directory: the rules, package list
 * and gate steer the copied tool script, and calls.log comes back through parseCallsLog, which
 * changingCalls then filters. Process forks, and execChild sets up streams, boot id, directory,
 * ids and limits, in that order, before the exec. In the parent, pump alone moves pipe data into
 * the two buffers, and waitForStderr and finish both drive it. The splitting functions at the end
 * work on the standard error text so collected.
 */
#include "support/sandbox.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.h"

namespace hostprep::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kKernelBootId[] = "/proc/sys/kernel/random/boot_id";

// Sets `ok` by whether the file opened, so an empty file gives "" with true and a missing one
// gives "" with false.
std::string slurp(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void appendLine(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << line << '\n';
  if (!out) ADD_FAILURE() << "cannot append to " << path;
}

// nftw offers no context pointer; the owner for chownTree travels through these.
uid_t tree_uid;
// chownTree sets both before its walk. They are shared by the whole process, so two walks at once
// would mix up their owners.
gid_t tree_gid;

// remove() takes files and empty directories alike, which is why the walk must reach a directory
// after its contents. Returning 0 keeps the walk going, so one failure does not leave the rest
// behind.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  if (::remove(path) != 0) ADD_FAILURE() << "cannot remove " << path << ": " << strerror(errno);
  return 0;
}

// lchown changes a symbolic link itself, so a link that points out of the sandbox leaves its
// target's owner alone.
int chownEntry(const char* path, const struct stat*, int, struct FTW*) {
  if (::lchown(path, tree_uid, tree_gid) != 0) {
    ADD_FAILURE() << "cannot chown " << path << ": " << strerror(errno);
  }
  return 0;
}

// The result points into `texts`, which must outlive it and stay unchanged. The closing null is
// the end mark execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

void writeText(int fd, const char* text) { (void)!::write(fd, text, std::strlen(text)); }

// A child that cannot give its program the sandbox's boot must not run it with the machine's:
// a test would pass that never saw the boot it meant.
[[noreturn]] void bootIdStepFailed(const char* step) {
  // Read errno before the writes below can change it. strerrorname_np returns a constant such as
  // "EPERM" and does no translation, so it suits a child that may not allocate.
  const char* name = ::strerrorname_np(errno);
  writeText(2, "sandbox process: ");
  writeText(2, step);
  writeText(2, " failed: ");
  writeText(2, name != nullptr ? name : "unknown error");
  writeText(2, "\n");
  ::_exit(127);
}

// Writes `text` to the file at `path`, whole, or fails the step.
void writeProcFile(const char* path, const char* text, const char* step) {
  // One write carries the whole text, because the kernel takes an id map in a single write; a
  // short count is therefore a failure, not something to continue.
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  size_t length = std::strlen(text);
  if (fd < 0 || ::write(fd, text, length) != static_cast<ssize_t>(length)) bootIdStepFailed(step);
  ::close(fd);
}

// "ID ID 1\n" in `buffer`: the id mapped onto itself, formatted without the allocator.
const char* identityMap(unsigned id, char (&buffer)[40]) {
  // Digits come out lowest first and are copied backwards: 1000 is stored as 0, 0, 0, 1 and gives
  // "1000 1000 1\n". A 32-bit id has at most 10 digits, so the text with its final NUL needs at
  // most 25 bytes of `buffer`.
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + id % 10);
    id /= 10;
  } while (id != 0);
  char* out = buffer;
  for (int copy = 0; copy < 2; ++copy) {
    for (int i = count - 1; i >= 0; --i) *out++ = digits[i];
    *out++ = ' ';
  }
  std::strcpy(out, "1\n");
  return buffer;
}

// Before any privilege is dropped: the mounts need root, or, for a test run by another user, a
// user namespace of the child's own in which the user stays who it is. The namespaces end with
// the last process in them, so nothing is left to undo.
void bindBootId(const std::string& file) {
  // Taken before unshare: in a new user namespace without a map, both calls would return the
  // overflow id instead of the real one.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) bootIdStepFailed("unshare(CLONE_NEWNS)");
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      bootIdStepFailed("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
    }
    char map[40];
    // The order matters: the kernel refuses a group map from an unprivileged process until
    // setgroups is denied.
    writeProcFile("/proc/self/setgroups", "deny", "denying setgroups");
    writeProcFile("/proc/self/uid_map", identityMap(uid, map), "mapping the user");
    writeProcFile("/proc/self/gid_map", identityMap(gid, map), "mapping the group");
  }
  // Without this the bind could reach the machine's own namespace through shared propagation.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    bootIdStepFailed("making / private");
  }
  if (::mount(file.c_str(), kKernelBootId, nullptr, MS_BIND, nullptr) != 0) {
    bootIdStepFailed("binding the boot id");
  }
}

// Only async-signal-safe calls between fork and exec: the test binary may run server threads.
[[noreturn]] void execChild(const ProcessSpec& spec, char* const* argv, char* const* envp,
                            int out_fd, int err_fd) {
  // dup2 leaves close-on-exec off on its copies, so descriptors 0 to 2 survive the exec while
  // close_range drops everything from 3 up, `null_fd` and the pipe originals included. Exit status
  // 126 marks a failed set-up step, 127 a failed exec or boot id step.
  int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
    ::_exit(126);
  }
  ::syscall(SYS_close_range, 3U, ~0U, 0U);
  ::setpgid(0, 0);
  if (!spec.boot_id_file.empty()) bindBootId(spec.boot_id_file);
  if (::chdir(spec.cwd.c_str()) != 0) ::_exit(126);
  // Groups go first, since a process that has given up root may no longer change them. Setting the
  // real, effective and saved ids together leaves no way back to the old ones.
  if (spec.gid) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(*spec.gid, *spec.gid, *spec.gid) != 0) {
      ::_exit(126);
    }
  }
  if (spec.uid && ::setresuid(*spec.uid, *spec.uid, *spec.uid) != 0) ::_exit(126);
  // Set last, so that the steps above run without the limit; it carries over the exec. Soft and
  // hard limit are equal, so an unprivileged program cannot raise it again.
  if (spec.address_space) {
    const struct rlimit limit = {*spec.address_space, *spec.address_space};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  ::execve(spec.program.c_str(), argv, envp);
  ::_exit(127);
}

// `index` must lie within `text`; hasLogPrefix checks the length first.
bool isDigitAt(const std::string& text, size_t index) {
  return text[index] >= '0' && text[index] <= '9';
}

}  // namespace

// When mkdtemp fails, root_ stays empty, and the destructor takes that to mean there is nothing to
// remove. script_ has to be loaded before the first addTool, which writes it out.
Sandbox::Sandbox(const std::string& stand_in_script) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/hostprep-sandbox.XXXXXX";
  // mkdtemp replaces the X's inside `pattern` itself, which then holds the directory's real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << strerror(errno);
    return;
  }
  root_ = pattern;
  if (::mkdir(bin().c_str(), 0755) != 0) ADD_FAILURE() << "mkdir " << bin();
  bool ok = false;
  script_ = slurp(stand_in_script, &ok);
  if (!ok) ADD_FAILURE() << "cannot read the stand-in tool script " << stand_in_script;
  for (const std::string& tool : kStandInTools) addTool(tool);
  newBoot();
}

std::string Sandbox::bootId() const {
  std::string id = readFile("boot_id").value_or("");
  if (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

void Sandbox::newBoot() const {
  // The kernel's own generator gives an id of the form the boot id has.
  bool ok = false;
  // Every read of this file yields a new random id. Its newline is kept in boot_id, and bootId()
  // takes it off.
  std::string id = slurp("/proc/sys/kernel/random/uuid", &ok);
  if (!ok || id.empty()) ADD_FAILURE() << "cannot read a fresh id from the kernel";
  writeFile("boot_id", id);
}

void Sandbox::addTool(const std::string& tool) const {
  std::string tool_path = bin() + "/" + tool;
  writeFile("bin/" + tool, script_);
  if (::chmod(tool_path.c_str(), 0755) != 0) ADD_FAILURE() << "chmod " << tool_path;
}

// Opening the gate fails when there is no FIFO or nobody reads it, and then there is no one to
// release. FTW_DEPTH visits contents before their directory, and FTW_PHYS keeps the walk from
// following links out of the tree.
Sandbox::~Sandbox() {
  if (root_.empty()) return;
  // A stand-in still waiting at the gate would otherwise outlive the test.
  int gate = ::open(path("gate").c_str(), O_WRONLY | O_NONBLOCK);
  if (gate >= 0) {
    (void)!::write(gate, "\n", 1);
    ::close(gate);
  }
  ::nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string Sandbox::path(const std::string& relative) const { return root_ + "/" + relative; }

// The qualified name reaches the free function; a plain writeFile would find this member again.
void Sandbox::writeFile(const std::string& relative, const std::string& content) const {
  testing::writeFile(path(relative), content);
}

std::optional<std::string> Sandbox::readFile(const std::string& relative) const {
  bool ok = false;
  std::string content = slurp(path(relative), &ok);
  if (!ok) return std::nullopt;
  return content;
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool Sandbox::exists(const std::string& relative) const {
  struct stat info;
  return ::lstat(path(relative).c_str(), &info) == 0;
}

// Replaces the whole list, one name to a line; an empty vector leaves an empty file.
void Sandbox::setInstalled(const std::vector<std::string>& packages) const {
  std::string content;
  for (const std::string& name : packages) content += name + "\n";
  writeFile("installed", content);
}

// addExitRule(1, "dnf *") appends the line "1 dnf *". Rules are only ever appended, so the file
// keeps the order in which they were added.
void Sandbox::addExitRule(int status, const std::string& pattern) const {
  appendLine(path("rules"), std::to_string(status) + " " + pattern);
}

// Takes the first free number: with output-1 and output-2 present, the text goes to output-3. The
// file is written before the rule that names it, so a tool already running cannot meet a rule
// without its output.
void Sandbox::addOutputRule(const std::string& pattern, const std::string& output) const {
  int number = 1;
  while (exists("output-" + std::to_string(number))) ++number;
  std::string name = "output-" + std::to_string(number);
  writeFile(name, output);
  appendLine(path("rules"), "print " + name + " " + pattern);
}

// All gate rules share one FIFO, made by the first of them.
void Sandbox::addGateRule(const std::string& pattern) const {
  if (!exists("gate") && ::mkfifo(path("gate").c_str(), 0666) != 0) {
    ADD_FAILURE() << "mkfifo " << path("gate") << ": " << strerror(errno);
  }
  appendLine(path("rules"), "gate " + pattern);
}

bool Sandbox::releaseGate(std::chrono::milliseconds timeout) const {
  // Opening a FIFO for writing without blocking succeeds only once a reader has it open.
  Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int gate = ::open(path("gate").c_str(), O_WRONLY | O_NONBLOCK);
    if (gate >= 0) {
      bool written = ::write(gate, "\n", 1) == 1;
      ::close(gate);
      return written;
    }
    // ENXIO means that nobody has the FIFO open for reading yet, the one case worth another try.
    // Any other error, such as ENOENT when no gate rule was added, returns false at once.
    if (errno != ENXIO || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Sandbox::removeTool(const std::string& tool) const {
  if (::unlink((bin() + "/" + tool).c_str()) != 0) ADD_FAILURE() << "cannot remove " << tool;
}

// A log that cannot be read counts as no calls.
std::vector<std::vector<std::string>> Sandbox::calls() const {
  return parseCallsLog(readFile("calls.log").value_or(""));
}

void Sandbox::chownTree(uid_t uid, gid_t gid) const {
  tree_uid = uid;
  tree_gid = gid;
  ::nftw(root_.c_str(), chownEntry, 16, FTW_PHYS);
}

// The words are joined by blanks and the whole line must match. With no flags, `*` also spans
// blanks and slashes: "rpm -q *" covers "rpm -q a b", while a bare "rpm -q" matches nothing and
// counts as a change.
bool readOnlyCall(const std::vector<std::string>& call) {
  static const char* const kReadOnly[] = {
      "rpm -q *",
      "rpm -qa *",
      "dnf -q repolist --all",
      "dnf repo list --all",
      "ostree remote list",
      "systemctl is-enabled *",
      "docker image inspect *",
      "rpm-ostree status --json",
      "bootc status --format=json",
      "busctl --json=short call * ListInhibitors",
  };
  std::string line;
  for (const std::string& word : call) line += (line.empty() ? "" : " ") + word;
  return std::any_of(std::begin(kReadOnly), std::end(kReadOnly),
                     [&](const char* pattern) { return fnmatch(pattern, line.c_str(), 0) == 0; });
}

// Words are separated by one blank, and double quotes keep blanks inside a word: rpm -q "a b"
// gives three words. An empty line gives a call without words, and two blanks in a row give an
// empty word between them.
std::vector<std::vector<std::string>> parseCallsLog(const std::string& log) {
  std::vector<std::vector<std::string>> calls;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> words;
    bool malformed = false;
    size_t i = 0;
    while (i < line.size() && !malformed) {
      std::string word;
      if (line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') {
          // A backslash followed by n stands for a newline; before any other character it yields
          // that character, so \" does not end the word.
          if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
            word += line[i] == 'n' ? '\n' : line[i];
          } else {
            word += line[i];
          }
          ++i;
        }
        // Running off the end means that the closing quote is missing.
        malformed = i >= line.size();
        ++i;
      } else {
        while (i < line.size() && line[i] != ' ') word += line[i++];
      }
      words.push_back(word);
      if (i < line.size()) {
        // Only a quoted word can fail here, as in "a"b, where text follows the closing quote
        // directly; an unquoted word stops at a blank or the end of the line.
        malformed = malformed || line[i] != ' ';
        ++i;
      }
    }
    if (malformed) words = {line};
    calls.push_back(words);
  }
  return calls;
}

Process::Process(const ProcessSpec& spec) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these ends out of programs that other threads exec; a stray write end
  // there would delay end of file here. On failure pid_ stays -1, and finish() returns a default
  // result.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << strerror(errno);
    return;
  }
  // execve wants mutable strings, hence the copies. They are made before the fork, because the
  // child must not allocate.
  std::vector<std::string> args = spec.args;
  std::vector<std::string> env = spec.env;
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_ = ::fork();
  if (pid_ == 0) execChild(spec, argv.data(), envp.data(), out_pipe[1], err_pipe[1]);
  // Also set here, so that a kill of the group cannot come before the child has made it.
  if (pid_ > 0) ::setpgid(pid_, pid_);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's write ends are closed by now; with them open, the reads would never reach end of
  // file.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    ::close(out_fd_);
    ::close(err_fd_);
    out_fd_ = err_fd_ = -1;
  }
}

// The negative id kills the whole process group, so helpers the program started go too. After
// finish() pid_ is -1, and no signal can hit a process that has since been given the old id.
Process::~Process() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// True does not mean that data came: a timeout or a failed poll returns true as well, so callers
// need a deadline of their own. Each call reads at most 4096 bytes from each ready stream.
bool Process::pump(std::chrono::milliseconds wait) {
  struct pollfd fds[2];
  int* owners[2];
  std::string* sinks[2];
  nfds_t count = 0;
  if (out_fd_ >= 0) {
    fds[count] = {out_fd_, POLLIN, 0};
    owners[count] = &out_fd_;
    sinks[count++] = &out_;
  }
  if (err_fd_ >= 0) {
    fds[count] = {err_fd_, POLLIN, 0};
    owners[count] = &err_fd_;
    sinks[count++] = &err_;
  }
  if (count == 0) return false;
  int ready = ::poll(fds, count, static_cast<int>(wait.count()));
  if (ready <= 0) return true;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    char buffer[4096];
    // A hang-up also sets revents, and once the pipe is drained the read returns 0 and the stream
    // is closed. An interrupted read leaves it open for the next call.
    ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(fds[i].fd);
      *owners[i] = -1;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

// Searches everything collected since the start, so a text that has already arrived returns true
// without waiting.
bool Process::waitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  while (err_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !pump(std::min(left, std::chrono::milliseconds(100)))) {
      // Looks once more, because the last pump may have brought the text and closed the streams in
      // the same call.
      return err_.find(text) != std::string::npos;
    }
  }
  return true;
}

// Reaches the program alone, not its group, and does nothing once finish() has reaped it.
void Process::signal(int signal_number) const {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

// The loop ends when both streams are closed, so a helper that inherited them holds it up even
// after the program itself has exited.
ProcessResult Process::finish(std::chrono::milliseconds timeout) {
  ProcessResult result;
  if (pid_ <= 0) return result;
  Clock::time_point deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && pump(std::chrono::milliseconds(100))) {
  }
  if (out_fd_ >= 0 || err_fd_ >= 0) {
    result.timed_out = true;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // Picks up what was still in the pipes. The wait is bounded because a process that left the
    // group survives the kill and may keep a stream open.
    Clock::time_point grace = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < grace && pump(std::chrono::milliseconds(100))) {
    }
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // Only one of the two applies: after a normal exit signal stays 0, and after a killing signal
  // exit_status stays -1.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = out_;
  result.err = err_;
  return result;
}

void PrintTo(const StderrLine& line, std::ostream* os) {
  *os << (line.stamped ? "[log] " : "[raw] ") << ::testing::PrintToString(line.text);
}

bool hasLogPrefix(const std::string& line) {
  // Each d stands for any digit and other characters for themselves, so only the shape is checked:
  // month 99 passes. sizeof counts the final NUL, hence the 1 taken off to get 20 characters.
  static constexpr char kShape[] = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < sizeof kShape - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kShape; ++i) {
    if (kShape[i] == 'd' ? !isDigitAt(line, i) : line[i] != kShape[i]) return false;
  }
  return true;
}

// A final newline adds no empty line, but an empty line in the middle is kept: "a\n\nb" gives
// three lines. A last line without a newline counts too.
std::vector<StderrLine> splitStderr(const std::string& err) {
  std::vector<StderrLine> lines;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    if (hasLogPrefix(line)) {
      // 20 is the length of the prefix that hasLogPrefix has just matched.
      lines.push_back({true, line.substr(20)});
    } else {
      lines.push_back({false, line});
    }
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> logMessages(const std::string& err) {
  std::vector<std::string> texts;
  for (const StderrLine& line : splitStderr(err)) {
    // EXPECT rather than ASSERT, so the loop goes on and the caller still gets every line.
    EXPECT_TRUE(line.stamped) << "line without time stamp: " << line.text;
    texts.push_back(line.text);
  }
  return texts;
}

std::vector<std::string> stampedMessages(const std::string& err) {
  std::vector<std::string> texts;
  for (const StderrLine& line : splitStderr(err)) {
    if (line.stamped) texts.push_back(line.text);
  }
  return texts;
}

// A call without words matches no read-only pattern, so it shows up here as an empty line.
std::vector<std::string> changingCalls(const std::vector<std::vector<std::string>>& calls) {
  std::vector<std::string> lines;
  for (const auto& call : calls) {
    if (readOnlyCall(call)) continue;
    std::string text;
    for (const std::string& word : call) text += (text.empty() ? "" : " ") + word;
    lines.push_back(std::move(text));
  }
  return lines;
}

}  // namespace hostprep::testing

// hostprep's own cost beside the floor it cannot go below, each pair measured in the same run.
//
// Whole-binary pairs run through bench_launch (wall time, peak memory, exit status): hostprep
// walking N unit names against a static stand-in systemctl versus the bare spawn loop; a preview
// (--check) comparing 1,000 packages and 100 units with the host versus the same look-ups and
// queries asked bare, and a repair (--repair) of the same host that has not drifted against the
// same floor; a run on a large configuration versus the same run on an empty one (peak
// memory); `-h` and an empty --all run versus a no-op program and a libcurl GET plus one spawn,
// both linked with hostprep's libraries; a whole --update run on a large configuration versus a
// bare libyaml parse of the file. In-process pairs: decoding a configuration versus a bare
// libyaml event parse of the same bytes, and the conflict check at growing list lengths.
// scripts/bench turns the medians into ratios.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "config/config.h"
#include "config/conflicts.h"
#include "config/slots.h"
#include "config/status.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---- The loopback endpoint the connectivity probe reaches through HTTP_PROXY ----

class LoopbackEndpoint {
 public:
  LoopbackEndpoint() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 64) != 0) {
      std::perror("bench: loopback endpoint");
      std::exit(1);
    }
    socklen_t length = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackEndpoint() {
    shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    close(listen_fd_);
  }

  int port() const { return port_; }

 private:
  // Answers every request, proxy form included, with 200 and closes the connection.
  void serve() {
    for (;;) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      static const char kReply[] =
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      [[maybe_unused]] ssize_t ignored = write(fd, kReply, sizeof kReply - 1);
      close(fd);
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// ---- The sandbox: stand-in tools, configurations, status files ----

struct Sandbox {
  fs::path dir;
  fs::path bin;
  std::vector<std::string> env;  // what every launched program gets, and nothing else
};

Sandbox* g_sandbox = nullptr;
LoopbackEndpoint* g_endpoint = nullptr;

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string numbered(const char* prefix, int i) {
  char name[64];
  std::snprintf(name, sizeof name, "%s-%06d", prefix, i);
  return name;
}

void appendList(std::string& out, const char* key, const std::vector<std::string>& items) {
  out += "  ";
  out += key;
  out += ":\n";
  for (const std::string& item : items) out += "    - " + item + "\n";
}

// N unit names to enable, nothing else.
std::string unitsConfig(int count) {
  std::vector<std::string> units;
  for (int i = 0; i < count; ++i) units.push_back(numbered("unit", i) + ".service");
  std::string out = "variant: fedora\nversion: 1.0\nsystemd_units:\n";
  appendList(out, "enable", units);
  return out;
}

// N items spread over every list the way a large host declaration might spread them, with no
// name in two contradictory places. An override entry counts as one item.
std::string mixedConfig(int count) {
  std::vector<std::string> install, uninstall, add, remove, enable, disable, mask, pull;
  std::vector<std::pair<std::string, std::string>> override;
  for (int i = 0; i < count; ++i) {
    switch (i % 10) {
      case 0:
      case 1:
      case 2:
        install.push_back(numbered("python3-package", i));
        break;
      case 3:
        uninstall.push_back(numbered("legacy-package", i));
        break;
      case 4:
        override.emplace_back(numbered("vim-minimal", i), numbered("vim-enhanced", i));
        break;
      case 5:
        (i % 20 == 5 ? add : remove).push_back(numbered("updates-testing", i));
        break;
      case 6:
        enable.push_back(numbered("network-unit", i) + ".service");
        break;
      case 7:
        disable.push_back(numbered("cups-unit", i) + ".service");
        break;
      case 8:
        mask.push_back(numbered("bluetooth-unit", i) + ".service");
        break;
      default:
        pull.push_back(numbered("registry.example.org/tools/toolbox", i) + ":latest");
        break;
    }
  }
  std::string out = "variant: fedora\nversion: 1.0\nrpm_repositories:\n";
  appendList(out, "add", add);
  appendList(out, "remove", remove);
  out += "rpm_packages:\n";
  appendList(out, "install", install);
  appendList(out, "uninstall", uninstall);
  out += "  override:\n";
  for (const auto& [from, to] : override) out += "    - from: " + from + "\n      to: " + to + "\n";
  out += "systemd_units:\n";
  appendList(out, "enable", enable);
  appendList(out, "disable", disable);
  appendList(out, "mask", mask);
  out += "docker_images:\n";
  appendList(out, "pull", pull);
  return out;
}

// Every list the conflict check compares holds N distinct names, none shared: the whole
// comparison runs and finds nothing.
hostprep::Config conflictConfig(int count) {
  hostprep::Config config;
  for (int i = 0; i < count; ++i) {
    config.RpmPackages.Install.push_back(numbered("install", i));
    config.RpmPackages.Uninstall.push_back(numbered("uninstall", i));
    config.RpmPackages.Override.push_back({numbered("from", i), numbered("to", i)});
    config.SystemdUnits.Enable.push_back(numbered("enable", i));
    config.SystemdUnits.Disable.push_back(numbered("disable", i));
  }
  return config;
}

constexpr const char kAllDoneStatus[] =
    "system:\n    deployed_at: \"2026-01-01T00:00:00Z\"\n    rebooted: true\n"
    "rpm_repositories:\n    add: true\n    remove: true\n"
    "rpm_packages:\n    update: true\n    override: true\n    install: true\n"
    "    uninstall: true\n"
    "systemd_units:\n    enable: true\n    disable: true\n    mask: true\n"
    "docker_images:\n    pull: true\n";

fs::path configPath(const std::string& name) { return g_sandbox->dir / (name + ".yaml"); }

Sandbox makeSandbox(int port) {
  char pattern[] = "/tmp/hostprep-bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("bench: mkdtemp");
    std::exit(1);
  }
  Sandbox sandbox;
  sandbox.dir = pattern;
  sandbox.bin = sandbox.dir / "bin";
  fs::create_directory(sandbox.bin);
  for (const char* tool : {"systemctl", "dnf", "rpm", "ostree", "rpm-ostree", "docker"}) {
    fs::copy_file(BENCH_NOOP, sandbox.bin / tool);
  }
  sandbox.env = {"PATH=" + sandbox.bin.string(),
                 "HTTP_PROXY=http://127.0.0.1:" + std::to_string(port)};
  return sandbox;
}

// ---- Running a whole program ----

// Starts `command` (its first word the program's path) in the sandbox's environment and reads
// what it writes on standard output (and standard error too with `all_streams`, standard input
// then on the null device) to the end; its wait status and that text, or nullopt when it cannot
// be started.
std::optional<std::pair<int, std::string>> spawnReading(std::vector<std::string> command,
                                                        bool all_streams) {
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = g_sandbox->env;
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (all_streams) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  if (all_streams) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  pid_t pid;
  int rc = posix_spawn(&pid, command[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::pair{status, output};
}

struct Launched {
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_rss_kib = 0;
  int wait_status = -1;
};

std::optional<Launched> launch(const std::vector<std::string>& command) {
  std::vector<std::string> launched_command = {BENCH_LAUNCH};
  launched_command.insert(launched_command.end(), command.begin(), command.end());
  std::optional<std::pair<int, std::string>> run =
      spawnReading(std::move(launched_command), /*all_streams=*/false);
  if (!run) return std::nullopt;
  const auto& [status, output] = *run;
  long long wall_ns = 0;
  long long cpu_ns = 0;
  Launched launched;
  if (status != 0 || std::sscanf(output.c_str(), "%lld %ld %d %lld", &wall_ns,
                                 &launched.peak_rss_kib, &launched.wait_status, &cpu_ns) != 4) {
    return std::nullopt;
  }
  launched.seconds = static_cast<double>(wall_ns) / 1e9;
  launched.cpu_seconds = static_cast<double>(cpu_ns) / 1e9;
  return launched;
}

// Times one whole program per iteration. `prepare` runs before each launch, outside the time.
void wholeProgram(benchmark::State& state, const std::function<std::vector<std::string>()>& command,
                  const std::function<void()>& prepare = {}) {
  long peak = 0;
  for (auto _ : state) {
    if (prepare) prepare();
    std::optional<Launched> launched = launch(command());
    if (!launched || launched->wait_status != 0) {
      state.SkipWithError("the program did not start or did not exit 0");
      return;
    }
    state.SetIterationTime(launched->seconds);
    peak = std::max(peak, launched->peak_rss_kib);
  }
  state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

bool exitedWith(int wait_status, int code) {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

// Runs a command once, directly, in the sandbox's environment, and returns its wait status and
// everything it wrote on standard output and standard error; nullopt when it cannot be started.
std::optional<std::pair<int, std::string>> capture(const std::vector<std::string>& command) {
  return spawnReading(command, /*all_streams=*/true);
}

std::vector<std::string> hostprep(std::vector<std::string> args) {
  args.insert(args.begin(), HOSTPREP_BINARY);
  return args;
}

// A status path that does not exist yet, so every run is a first run that creates it.
std::string freshStatus() {
  fs::path path = g_sandbox->dir / "status.yaml";
  fs::remove(path);
  return path.string();
}

// ---- Registration ----

// Runs hostprep and its floor back to back in every repetition, in alternating order, so that
// each pair meets the same load on a shared machine; the medians of the pairs' ratio and
// difference are the figures. The benchmark's own time is hostprep's.
//
// hostprep must exit with `subject_exit` and the floor with `floor_exit`. `verify`, when given,
// runs once before the first pair and returns what is wrong with the case, or "" when it is as
// meant.
void pairedBenchmark(const std::string& name, int repetitions,
                     std::function<std::vector<std::string>()> subject,
                     std::function<std::vector<std::string>()> floor, int subject_exit = 0,
                     std::function<std::string()> verify = {}, int floor_exit = 0) {
  auto pairs_run = std::make_shared<int>(0);
  benchmark::RegisterBenchmark(
      name.c_str(),
      [subject, floor, pairs_run, subject_exit, verify, floor_exit](benchmark::State& state) {
        if (verify && *pairs_run == 0) {
          if (std::string problem = verify(); !problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
          }
        }
        for (auto _ : state) {
          bool floor_first = (*pairs_run)++ % 2 == 1;
          std::optional<Launched> first = launch(floor_first ? floor() : subject());
          std::optional<Launched> second = launch(floor_first ? subject() : floor());
          std::optional<Launched>& mine = floor_first ? second : first;
          std::optional<Launched>& base = floor_first ? first : second;
          if (!mine || !base || !exitedWith(mine->wait_status, subject_exit) ||
              !exitedWith(base->wait_status, floor_exit)) {
            std::string problem = "a program did not start, hostprep did not exit " +
                                  std::to_string(subject_exit) + " or its floor did not exit " +
                                  std::to_string(floor_exit);
            state.SkipWithError(problem.c_str());
            return;
          }
          state.SetIterationTime(mine->seconds);
          state.counters["hostprep_ms"] = mine->seconds * 1e3;
          state.counters["floor_ms"] = base->seconds * 1e3;
          state.counters["ratio"] = mine->seconds / base->seconds;
          state.counters["excess_ms"] = (mine->seconds - base->seconds) * 1e3;
          state.counters["hostprep_cpu_ms"] = mine->cpu_seconds * 1e3;
          state.counters["floor_cpu_ms"] = base->cpu_seconds * 1e3;
          state.counters["cpu_ratio"] = mine->cpu_seconds / base->cpu_seconds;
          state.counters["peak_rss_kib"] = static_cast<double>(mine->peak_rss_kib);
          state.counters["floor_peak_rss_kib"] = static_cast<double>(base->peak_rss_kib);
        }
      })
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->Unit(benchmark::kMillisecond);
}

void registerSpawn() {
  for (int count : {100, 1000, 10000}) {
    std::string units = configPath("units-" + std::to_string(count)).string();
    writeFile(units, unitsConfig(count));
    int repetitions = count >= 10000 ? 7 : count >= 1000 ? 11 : 21;
    std::string n = std::to_string(count);
    pairedBenchmark(
        "spawn/" + n, repetitions,
        [units] {
          return hostprep({"--units", "--config", units, "--status", freshStatus()});
        },
        [n] {
          return std::vector<std::string>{BENCH_SPAWN_FLOOR,
                                          (g_sandbox->bin / "systemctl").string(), n};
        });
  }
}

// The preview's and the repair's configuration: `packages` packages to install and `units` units
// under `units_key`.
std::string queryConfig(int packages, const char* units_key, int units) {
  std::string text = "variant: fedora\nversion: 1.0\nrpm_packages:\n";
  std::vector<std::string> package_names, unit_names;
  for (int i = 0; i < packages; ++i) package_names.push_back(numbered("package", i));
  for (int i = 0; i < units; ++i) unit_names.push_back(numbered("unit", i) + ".service");
  appendList(text, "install", package_names);
  text += "systemd_units:\n";
  appendList(text, units_key, unit_names);
  return text;
}

// The bare program that asks the stand-ins the same questions as those runs, one `rpm -q` per
// package and one `systemctl is-enabled` per unit.
std::vector<std::string> queryFloor(int packages, int units) {
  return {BENCH_QUERY_FLOOR, (g_sandbox->bin / "rpm").string(),
          (g_sandbox->bin / "systemctl").string(), std::to_string(packages), std::to_string(units)};
}

// The first of `lines` that `output` lacks, without its line end; empty when it holds them all.
std::string firstMissing(const std::string& output, std::initializer_list<const char*> lines) {
  for (const char* line : lines) {
    if (output.find(line) == std::string::npos) return std::string(line, std::strlen(line) - 1);
  }
  return "";
}

// `--check --all` on a host where the package installs and the unit enables are recorded: the
// preview compares both lists with the host, one `rpm -q` per package and one `systemctl
// is-enabled` per unit, against a bare program that asks the same 1,100 questions the same way.
// Every other slot is pending with an empty list (or, for the update, one command held back), so
// it issues nothing. The stand-in systemctl prints nothing, which reads as a unit that is not
// enabled: every unit is a difference, the preview exits 3, and each repetition does the same
// work, since the preview writes nothing.
void registerCheck() {
  constexpr int kPackages = 1000;
  constexpr int kUnits = 100;
  std::string config = configPath("check").string();
  writeFile(config, queryConfig(kPackages, "enable", kUnits));
  std::string status = (g_sandbox->dir / "check-status.yaml").string();
  const std::string status_text =
      "rpm_packages:\n    install: true\nsystemd_units:\n    enable: true\n";
  writeFile(status, status_text);
  auto subject = [config, status] {
    return hostprep({"--check", "--all", "--config", config, "--status", status});
  };
  // The case as meant: every package found, every unit a difference, the update the one step
  // pending, and the status file as it was.
  auto verify = [subject, status, status_text]() -> std::string {
    std::optional<std::pair<int, std::string>> run = capture(subject());
    if (!run) return "check: hostprep did not start";
    const auto& [wait_status, output] = *run;
    std::string missing = firstMissing(
        output, {"Recorded rpm_packages.install: matches the host\n",
                 "Drift in systemd_units.enable: unit 'unit-000099.service' is neither enabled, "
                 "disabled nor masked\n",
                 "Preview: 1 step with work to do, 100 differences from the configuration, 0 "
                 "findings in the configuration; nothing was changed.\n"});
    if (!missing.empty()) return "check: hostprep did not log \"" + missing + "\"";
    if (!exitedWith(wait_status, 3)) return "check: hostprep did not exit 3";
    if (readFile(status) != status_text) return "check: the status file changed";
    return "";
  };
  pairedBenchmark(
      "check/1000_packages_100_units", 21, subject, [] { return queryFloor(kPackages, kUnits); }, 3,
      verify);
}

// `--repair --install --units` on a finished host that has not drifted: the same 1,000 `rpm -q`
// look-ups and 100 `systemctl is-enabled` queries as the preview's case, against the same bare
// floor. The units are ones to disable, which the stand-in's empty answer matches, so every
// recorded slot matches the host, nothing is repaired, the run exits 0 and the status file stays
// as it was; the unit lists to enable and mask are empty, so they ask nothing.
void registerRepair() {
  constexpr int kPackages = 1000;
  constexpr int kUnits = 100;
  std::string config = configPath("repair").string();
  writeFile(config, queryConfig(kPackages, "disable", kUnits));
  std::string status = (g_sandbox->dir / "repair-status.yaml").string();
  writeFile(status, kAllDoneStatus);
  auto subject = [config, status] {
    return hostprep({"--repair", "--install", "--units", "--config", config, "--status", status});
  };
  auto verify = [subject, status]() -> std::string {
    std::optional<std::pair<int, std::string>> run = capture(subject());
    if (!run) return "repair: hostprep did not start";
    const auto& [wait_status, output] = *run;
    std::string missing =
        firstMissing(output, {"Recorded rpm_packages.install: matches the host\n",
                              "Recorded systemd_units.disable: matches the host\n", "Done!\n"});
    if (!missing.empty()) return "repair: hostprep did not log \"" + missing + "\"";
    if (output.find("Repair") != std::string::npos) return "repair: hostprep repaired something";
    if (!exitedWith(wait_status, 0)) return "repair: hostprep did not exit 0";
    if (readFile(status) != kAllDoneStatus) return "repair: the status file changed";
    return "";
  };
  pairedBenchmark(
      "repair/1000_packages_100_units", 21, subject, [] { return queryFloor(kPackages, kUnits); },
      0, verify);
}

void registerStartup() {
  std::string empty = configPath("empty").string();
  writeFile(empty, "");
  pairedBenchmark(
      "startup/help", 31, [] { return hostprep({"-h"}); },
      [] { return std::vector<std::string>{BENCH_LINKED_NOOP}; });
  pairedBenchmark(
      "startup/empty_run", 31,
      [empty] {
        return hostprep({"--all", "--config", empty, "--status", freshStatus()});
      },
      [] {
        return std::vector<std::string>{BENCH_GET_FLOOR, std::to_string(g_endpoint->port()),
                                        (g_sandbox->bin / "dnf").string()};
      });
  // Not hostprep: what loading libcurl and setting it up costs by itself, beside a static
  // program that does nothing.
  pairedBenchmark(
      "startup/libcurl_load", 31, [] { return std::vector<std::string>{BENCH_CURL_LOAD}; },
      [] { return std::vector<std::string>{BENCH_NOOP}; });
}

// A whole --update run on a large configuration, every other task already recorded (the
// status file written afresh before each run), against a program that only reads and parses
// the same file with libyaml: reading and decoding into the record, the conflict check, the
// status file, the probe, one spawn, the status rewrite and the exit, all on hostprep's side.
void registerWholeRun() {
  std::string update_only = (g_sandbox->dir / "update-only-status.yaml").string();
  std::string text = kAllDoneStatus;
  text.replace(text.find("update: true"), 12, "update: false");
  writeFile(update_only, text);
  for (int count : {10000, 100000}) {
    std::string n = std::to_string(count);
    std::string config = configPath("whole-" + n).string();
    writeFile(config, mixedConfig(count));
    auto run = [config, update_only] {
      fs::path status = g_sandbox->dir / "whole-status.yaml";
      fs::copy_file(update_only, status, fs::copy_options::overwrite_existing);
      return hostprep({"--update", "--config", config, "--status", status.string()});
    };
    pairedBenchmark("wholerun/" + n, count >= 100000 ? 21 : 31, run, [config] {
      return std::vector<std::string>{BENCH_PARSE_FLOOR, config};
    });
    if (count >= 100000) {
      pairedBenchmark("wholerun/libyaml_only/" + n, 11, run, [config] {
        return std::vector<std::string>{BENCH_PARSE_LIBYAML, config};
      });
    }
  }
}

// The status file of a host whose every task (but the update, unless `update_recorded`) is
// recorded for the whole of `config_text`: the flags and a ledger as large as the configuration.
std::string statusWithLedger(const std::string& config_text, bool update_recorded = false) {
  hostprep::Result<hostprep::Config> config = hostprep::decodeConfig(config_text);
  if (!config) {
    std::fprintf(stderr, "bench: the configuration does not decode: %s\n",
                 config.error().text.c_str());
    std::exit(1);
  }
  hostprep::ConfigInit record;
  record.System.DeployedAt = "2026-01-01T00:00:00Z";
  record.System.Rebooted = true;
  for (const hostprep::Slot& slot : hostprep::kSlots) {
    slot.recorded(record) = update_recorded || slot.status_key != "RpmPackagesUpdate";
    if (slot.list.kind() == hostprep::ListKind::kNone) continue;
    const hostprep::SlotItems items = hostprep::itemsOf(slot, *config);
    record.Ledger.Covered[std::string(slot.status_key)] = {
        .Names = {items.names.begin(), items.names.end()},
        .Pairs = {items.pairs.begin(), items.pairs.end()}};
  }
  return hostprep::encodeConfigInit(record);
}

// What the ledger costs a run: the whole --update run on the 100,000-item file with the status
// file's ledger as large (read, decoded, and written again with the update's record), against
// the same run on a status file of the flags alone, as a file of an earlier version reads.
void registerLedger() {
  const std::string config = configPath("whole-100000").string();
  const std::string with_ledger = (g_sandbox->dir / "ledger-status.yaml").string();
  writeFile(with_ledger, statusWithLedger(mixedConfig(100000)));
  const std::string update_only = (g_sandbox->dir / "update-only-status.yaml").string();
  auto run = [config](const std::string& source) {
    return [config, source] {
      fs::path status = g_sandbox->dir / "ledger-run-status.yaml";
      fs::copy_file(source, status, fs::copy_options::overwrite_existing);
      return hostprep({"--update", "--config", config, "--status", status.string()});
    };
  };
  pairedBenchmark("ledger/wholerun/100000", 21, run(with_ledger), run(update_only));
  // The same ledger run against an earlier hostprep binary (HOSTPREP_BENCH_EARLIER, a build from
  // before the ledger existed) on the flags alone: what the ledger costs a host against the run
  // it had before, where the row above holds it to this build's own run without a ledger.
  if (const char* earlier = std::getenv("HOSTPREP_BENCH_EARLIER"); earlier != nullptr) {
    pairedBenchmark("ledger/against_earlier/100000", 21, run(with_ledger),
                    [config, update_only, binary = std::string(earlier)] {
                      fs::path status = g_sandbox->dir / "ledger-earlier-status.yaml";
                      fs::copy_file(update_only, status, fs::copy_options::overwrite_existing);
                      return std::vector<std::string>{binary, "--update", "--config",
                                                      config, "--status", status.string()};
                    });
  }
}

// What --json costs: the same runs with and without it, back to back. The whole --update run on
// the 100,000-item file (ten slots in the document, the rest of the run as above), and the
// preview of 1,000 packages and 100 units, whose document lists every one of those items.
void registerJson() {
  std::string update_only = (g_sandbox->dir / "update-only-status.yaml").string();
  std::string config = configPath("whole-100000").string();
  auto run = [config, update_only](bool json) {
    fs::path status = g_sandbox->dir / "whole-status.yaml";
    fs::copy_file(update_only, status, fs::copy_options::overwrite_existing);
    std::vector<std::string> args = {"--update", "--config", config, "--status", status.string()};
    if (json) args.push_back("--json");
    return hostprep(args);
  };
  pairedBenchmark(
      "json/wholerun/100000", 21, [run] { return run(true); }, [run] { return run(false); });
  std::string check_config = configPath("check").string();
  std::string check_status = (g_sandbox->dir / "check-status.yaml").string();
  auto check = [check_config, check_status](bool json) {
    std::vector<std::string> args = {"--check",    "--all",    "--config",
                                     check_config, "--status", check_status};
    if (json) args.push_back("--json");
    return hostprep(args);
  };
  pairedBenchmark(
      "json/check/1000_packages_100_units", 21, [check] { return check(true); },
      [check] { return check(false); }, 3, {}, 3);
}

// Peak memory of a run that reads a large configuration and finds every task done, against the
// same run on an empty configuration: the difference is what the configuration costs.
void registerMemory() {
  // Each file's status records every task for its own items, as a finished host's does.
  std::string big = configPath("mixed-100000").string();
  writeFile(big, mixedConfig(100000));
  std::string big_done = (g_sandbox->dir / "done-status-100000.yaml").string();
  writeFile(big_done, statusWithLedger(mixedConfig(100000), true));
  std::string empty = configPath("empty").string();
  std::string empty_done = (g_sandbox->dir / "done-status-empty.yaml").string();
  writeFile(empty_done, kAllDoneStatus);
  for (const auto& [name, config, done] :
       {std::tuple{"memory/hostprep/100000", big, big_done},
        std::tuple{"memory/hostprep/empty", empty, empty_done}}) {
    std::string path = config;
    double bytes = static_cast<double>(fs::file_size(path));
    benchmark::RegisterBenchmark(name,
                                 [path, done, bytes](benchmark::State& state) {
                                   wholeProgram(state, [&] {
                                     return hostprep({"--all", "--config", path, "--status", done});
                                   });
                                   state.counters["file_bytes"] = bytes;
                                 })
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
  }
}

// A bare event parse: every event read and dropped, nothing kept. No reader does less.
bool libyamlEvents(const std::string& bytes) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return false;
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size());
  bool ok = true;
  for (bool done = false; !done;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      ok = false;
      break;
    }
    done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return ok;
}

void registerDecode() {
  for (int count : {100, 1000, 10000, 100000}) {
    auto bytes = std::make_shared<std::string>(mixedConfig(count));
    std::string n = std::to_string(count);
    benchmark::RegisterBenchmark(("decode/hostprep/" + n).c_str(),
                                 [bytes, count](benchmark::State& state) {
                                   for (auto _ : state) {
                                     auto config = hostprep::decodeConfig(*bytes);
                                     if (!config) {
                                       state.SkipWithError(config.error().text.c_str());
                                       return;
                                     }
                                     benchmark::DoNotOptimize(config);
                                   }
                                   state.SetItemsProcessed(state.iterations() * count);
                                 })
        ->Repetitions(5)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("decode/libyaml/" + n).c_str(),
                                 [bytes, count](benchmark::State& state) {
                                   for (auto _ : state) {
                                     if (!libyamlEvents(*bytes)) {
                                       state.SkipWithError("libyaml refused the text");
                                       return;
                                     }
                                   }
                                   state.SetItemsProcessed(state.iterations() * count);
                                 })
        ->Repetitions(5)
        ->Unit(benchmark::kMicrosecond);
  }
}

void registerConflicts() {
  for (int count : {100, 1000, 10000}) {
    auto config = std::make_shared<hostprep::Config>(conflictConfig(count));
    benchmark::RegisterBenchmark(("conflicts/" + std::to_string(count)).c_str(),
                                 [config, count](benchmark::State& state) {
                                   for (auto _ : state) {
                                     if (!hostprep::findConfigConflicts(*config).empty()) {
                                       state.SkipWithError("a conflict where none was put");
                                       break;
                                     }
                                   }
                                   state.SetItemsProcessed(state.iterations() * count);
                                 })
        ->Repetitions(5)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  LoopbackEndpoint endpoint;
  Sandbox sandbox = makeSandbox(endpoint.port());
  g_endpoint = &endpoint;
  g_sandbox = &sandbox;

  registerSpawn();
  registerCheck();
  registerRepair();
  registerStartup();
  registerWholeRun();
  registerLedger();
  registerJson();
  registerMemory();
  registerDecode();
  registerConflicts();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::error_code ignored;
  fs::remove_all(sandbox.dir, ignored);
  return 0;
}

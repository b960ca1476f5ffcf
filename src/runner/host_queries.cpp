/*
 * Asks the host's own tools about repositories, units, images, packages, deployments and shutdown
 * locks, and turns what they print into typed values. A query builds a Command, hands it to
 * CommandRunner::query, deals with a tool that could not run or that ended with a non-zero status,
 * and gives the captured text to a parser that runs nothing itself. Unit, image and package
 * look-ups treat a non-zero status as a possible answer, so they judge it themselves instead of
 * going through parsedQuery. The line-based parsers work on views into the captured output and
 * copy what they return. Only the constant repository table is kept between calls.
 */
#include "runner/host_queries.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/quote.h"

namespace hostprep {
namespace {

using Parser = Result<RepositoryStates> (*)(std::string_view output);

// Returns views into `text`, which must outlive them. A final newline adds no empty last line, but
// blank lines in between are kept, so that an index plus one is the line number: "a\n\nb\n" gives
// "a", "", "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    result.push_back(text.substr(0, end));
    // Needed before the next step: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return result;
}

// Returns views into `line`. A run of blanks separates like a single one, and blanks at either end
// give no empty word; '\r' counts as a blank, so a carriage return does not stick to the last
// word.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> result;
  constexpr std::string_view kBlanks = " \t\r";
  for (std::size_t start = line.find_first_not_of(kBlanks); start != std::string_view::npos;
       start = line.find_first_not_of(kBlanks, start)) {
    std::size_t end = line.find_first_of(kBlanks, start);
    // Without a further blank `end` is npos and the count is huge, which substr cuts to the rest
    // of the line. For "a  b" the first pass takes 0 to 1, the second starts at 3 and takes "b".
    result.push_back(line.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end;
  }
  return result;
}

// `index` counts from 0 and the message from 1, blank lines included.
Error unexpectedLine(std::size_t index, std::string_view line) {
  return Error{"unexpected line " + std::to_string(index + 1) + " in the repository list: \"" +
               std::string(line) + "\""};
}

// dnf 4 and dnf5 print the same table: a header "repo id  repo name  status", then one line per
// repository. The id is the first word, since ids hold no blanks, and the state the last, since
// names may hold blanks and are cut short to fit the width.
Result<RepositoryStates> parseStatusTable(std::string_view output) {
  RepositoryStates states;
  // An empty set, not nullopt: this table does tell disabled repositories apart, even when it
  // lists none. The insert further down also dereferences it.
  states.disabled.emplace();
  std::vector<std::string_view> all = lines(output);
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::vector<std::string_view> fields = words(all[i]);
    if (fields.empty()) continue;
    // The header has to go before the state is looked at, since its last word is "status" and
    // would be refused below.
    if (fields.size() >= 2 && fields[0] == "repo" && fields[1] == "id") continue;
    // With a single word, the first and the last field are the same, so a line holding just
    // "enabled" would otherwise pass as a repository of that name.
    if (fields.size() < 2) return unexpectedLine(i, all[i]);
    std::string id(fields.front());
    if (fields.back() == "enabled") {
      states.enabled.insert(std::move(id));
    } else if (fields.back() == "disabled") {
      states.disabled->insert(std::move(id));
    } else {
      return unexpectedLine(i, all[i]);
    }
  }
  return states;
}

// One remote name a line.
Result<RepositoryStates> parseRemoteList(std::string_view output) {
  // `disabled` stays nullopt, because this listing carries no state.
  RepositoryStates states;
  std::vector<std::string_view> all = lines(output);
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::vector<std::string_view> fields = words(all[i]);
    if (fields.empty()) continue;
    if (fields.size() != 1) return unexpectedLine(i, all[i]);
    states.enabled.emplace(fields.front());
  }
  return states;
}

// Keeps the arguments next to the parser that understands what they print, so a change to one has
// its counterpart in view.
struct RepositoryQuery {
  const char* program;
  std::vector<std::string> args;
  Parser parse;
};

// Indexed by PackageTools. The dnf forms list every repository with its state, so that one call
// answers for enabled and disabled ones alike; dnf 4's -q drops the metadata age it would print.
const RepositoryQuery& repositoryQuery(PackageTools tools) {
  // Static, so that the reference returned stays valid after the call.
  static const RepositoryQuery kDnf = {"dnf", {"-q", "repolist", "--all"}, parseStatusTable};
  static const RepositoryQuery kDnf5 = {"dnf", {"repo", "list", "--all"}, parseStatusTable};
  static const RepositoryQuery kOstree = {"ostree", {"remote", "list"}, parseRemoteList};
  // With no default case, a compiler that checks enum switches can point out an enumerator added
  // later. kDnf breaks out to the last return, which also serves a value outside the enum.
  switch (tools) {
    case PackageTools::kDnf5:
      return kDnf5;
    case PackageTools::kOstree:
      return kOstree;
    case PackageTools::kDnf:
      break;
  }
  return kDnf;
}

// Gives the command and the status alone, as in "rpm -q bash: exit status 1"; a caller that wants
// the tool's standard error in the text appends it.
Error failedQuery(const Command& command, const CommandOutput& output) {
  return Error{commandText(command) + ": exit status " + std::to_string(output.exit_status)};
}

// A query whose answer `parse` reads: an error names the command, whether it could not run,
// failed, or gave an answer that cannot be read.
template <typename T>
Result<T> parsedQuery(CommandRunner& runner, const Command& command,
                      Result<T> (*parse)(std::string_view output)) {
  Result<CommandOutput> output = runner.query(command.program, command.args);
  if (!output.ok()) return Error{commandText(command) + ": " + output.error().text};
  // Stops before the parser sees what a failed tool printed. For this reason the helper suits only
  // commands whose non-zero status is never an answer.
  if (output->exit_status != 0) return failedQuery(command, *output);
  // `output` ends with this call, so a parser used here must return a T that owns its strings
  // rather than views.
  Result<T> parsed = parse(output->out);
  if (!parsed.ok()) return Error{commandText(command) + ": " + parsed.error().text};
  return parsed;
}

}  // namespace

std::string commandText(const Command& command) {
  std::string text = shellWord(command.program);
  for (const std::string& arg : command.args) {
    text += ' ';
    text += shellWord(arg);
  }
  return text;
}

Command listRepositoriesCommand(PackageTools tools) {
  const RepositoryQuery& query = repositoryQuery(tools);
  return {query.program, query.args};
}

// `tools` must be the value the command was built with. A remote list read as kDnf fails at its
// first name, a one-word line with no state.
Result<RepositoryStates> parseRepositoryList(PackageTools tools, std::string_view output) {
  return repositoryQuery(tools).parse(output);
}

Result<RepositoryStates> queryRepositories(CommandRunner& runner, PackageTools tools) {
  Command command = listRepositoriesCommand(tools);
  Result<CommandOutput> output = runner.query(command.program, command.args);
  // Passes on the runner's text as it is; the two errors below put the command in front.
  if (!output.ok()) return output.error();
  if (output->exit_status != 0) return failedQuery(command, *output);
  Result<RepositoryStates> states = parseRepositoryList(tools, output->out);
  if (!states.ok()) return Error{commandText(command) + ": " + states.error().text};
  return states;
}

Command unitStateCommand(const std::string& unit) { return {"systemctl", {"is-enabled", unit}}; }

UnitState parseUnitState(std::string_view output) {
  std::vector<std::string_view> all = lines(output);
  // Only the first line counts. Empty output has no front() to read, so the empty `all` stands in
  // for the words and the size check gives kOther.
  std::vector<std::string_view> fields = all.empty() ? all : words(all.front());
  if (fields.size() != 1) return UnitState::kOther;
  struct Name {
    std::string_view word;
    UnitState state;
  };
  // Compared as whole words, so "enabled-runtime" is not caught by "enabled" and the order of the
  // entries does not matter.
  static constexpr Name kNames[] = {
      {"enabled", UnitState::kEnabled},       {"enabled-runtime", UnitState::kEnabled},
      {"disabled", UnitState::kDisabled},     {"masked", UnitState::kMasked},
      {"masked-runtime", UnitState::kMasked}, {"static", UnitState::kStatic},
  };
  for (const Name& name : kNames) {
    if (fields.front() == name.word) return name.state;
  }
  return UnitState::kOther;
}

Result<UnitState> queryUnitState(CommandRunner& runner, const std::string& unit) {
  Command command = unitStateCommand(unit);
  Result<CommandOutput> output = runner.query(command.program, command.args);
  if (!output.ok()) return output.error();
  // The exit status is left unread, so only a command that could not run is an error; a tool that
  // fails without printing anything comes out as kOther.
  return parseUnitState(output->out);
}

Command imagePresentCommand(const std::string& image) {
  return {"docker", {"image", "inspect", image}};
}

// The phrases below are English, which relies on the runner setting LC_ALL=C, as ProcessRunner
// does. They are sought anywhere in the text because the image name stands after one and before
// the other.
Result<bool> queryImagePresent(CommandRunner& runner, const std::string& image) {
  Command command = imagePresentCommand(image);
  Result<CommandOutput> output = runner.query(command.program, command.args);
  if (!output.ok()) return output.error();
  if (output->exit_status == 0) return true;
  // docker ("No such image: NAME", from the client or the engine) and podman ("NAME: image not
  // known"); anything else, an engine it cannot reach first of all, answers nothing.
  for (std::string_view answer : {"No such image", "image not known"}) {
    if (output->err.find(answer) != std::string::npos) return false;
  }
  return failedQuery(command, *output);
}

Command packageInstalledCommand(const std::string& name) { return {"rpm", {"-q", name}}; }

Result<bool> queryPackageInstalled(CommandRunner& runner, const std::string& name) {
  Command command = packageInstalledCommand(name);
  Result<CommandOutput> output = runner.query(command.program, command.args);
  if (!output.ok()) return output.error();
  if (output->exit_status == 0) return true;
  // The whole line must match, name included, so a different message that merely mentions the
  // package does not count as "no". Other lines are passed over, and if none matches the failure
  // is reported as an error.
  const std::string answer = "package " + name + " is not installed";
  for (std::string_view line : lines(output->out)) {
    if (line == answer) return false;
  }
  return failedQuery(command, *output);
}

Command bootcStatusCommand() { return {"bootc", {"status", "--format=json"}}; }

Result<BootedImage> parseBootcStatus(std::string_view output) {
  using Json = nlohmann::json;
  // Parsed without exceptions: a text that is no JSON comes back as a discarded value.
  const Json document = Json::parse(output.begin(), output.end(), nullptr, false);
  if (document.is_discarded()) return Error{"the answer is not JSON"};
  // On a const document operator[] may only be given a key that exists, so contains() must come
  // before each look-up.
  if (!document.is_object() || !document.contains("status") || !document["status"].is_object()) {
    return Error{"the answer has no status object"};
  }
  const Json& status = document["status"];
  // A missing key and a null differ: the first is an error, the second says that the host was not
  // booted from an image.
  if (!status.contains("booted")) return Error{"the answer has no status.booted"};
  const Json& booted = status["booted"];
  if (booted.is_null()) return BootedImage{};
  if (!booted.is_object()) return Error{"status.booted is neither an object nor null"};
  BootedImage image{.booted = true};
  // status.booted.image.image.image: the reference the host follows. A booted deployment that
  // names none is still image-mode; only the log line lacks the name.
  const Json* node = &booted;
  // Each pass goes one level down, from {"image":{"image":{"image":"X"}}} to "X". If a level is
  // missing, the early return gives booted = true with an empty name.
  for (const char* key : {"image", "image", "image"}) {
    if (!node->is_object() || !node->contains(key)) return image;
    node = &(*node)[key];
  }
  // get<std::string>() throws on any other type, so a value that is no string leaves the name
  // empty.
  if (node->is_string()) image.image = node->get<std::string>();
  return image;
}

Result<BootedImage> queryBootedImage(CommandRunner& runner) {
  return parsedQuery(runner, bootcStatusCommand(), parseBootcStatus);
}

// After "call", busctl takes the service, the object path, the interface and the method in this
// order. The method has no parameters, so no signature follows.
Command inhibitorsCommand() {
  return {"busctl",
          {"--json=short", "call", "org.freedesktop.login1", "/org/freedesktop/login1",
           "org.freedesktop.login1.Manager", "ListInhibitors"}};
}

Result<std::vector<ShutdownInhibitor>> parseShutdownInhibitors(std::string_view output) {
  using Json = nlohmann::json;
  const Json document = Json::parse(output.begin(), output.end(), nullptr, false);
  if (document.is_discarded()) return Error{"the answer is not JSON"};
  // {"type":"a(ssssuu)","data":[[[what, who, why, mode, uid, pid], ...]]}: the reply's one value,
  // an array of records.
  if (!document.is_object() || !document.contains("data") || !document["data"].is_array() ||
      document["data"].size() != 1 || !document["data"][0].is_array()) {
    return Error{"the answer holds no list of inhibitors"};
  }
  // An empty inner array, "data":[[]], gets this far and yields an empty list: no locks, and no
  // error.
  std::vector<ShutdownInhibitor> held;
  for (const Json& record : document["data"][0]) {
    // The size test comes first because begin() + 4 and record[5] need six elements. The uid at
    // index 4 is not checked, as nothing reads it. A negative pid fails the unsigned test.
    const bool well_formed = record.is_array() && record.size() == 6 &&
                             std::all_of(record.begin(), record.begin() + 4,
                                         [](const Json& field) { return field.is_string(); }) &&
                             record[5].is_number_unsigned();
    // One malformed record fails the whole answer, even if its lock has nothing to do with the
    // shutdown.
    if (!well_formed) return Error{"an inhibitor is not a record of six fields: " + record.dump()};
    // Must be a named string that lives through the iteration, since `kinds` holds views into it.
    const std::string what = record[0].get<std::string>();
    std::vector<std::string_view> kinds;
    // Splits at colons and stores the last piece before leaving, so a lone word counts too. For
    // "shutdown:sleep" the colon is at 8: "shutdown" is stored, then "sleep", then the loop ends.
    for (std::string_view rest = what;;) {
      const std::size_t colon = rest.find(':');
      kinds.push_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    // Compares whole kinds, so a kind that only contains the word does not match.
    if (std::find(kinds.begin(), kinds.end(), "shutdown") == kinds.end()) continue;
    held.push_back({.who = record[1].get<std::string>(),
                    .why = record[2].get<std::string>(),
                    .mode = record[3].get<std::string>(),
                    .pid = record[5].get<std::uint32_t>()});
  }
  return held;
}

// Takes the same steps as parsedQuery, but a non-zero status also brings along what the tool said
// on standard error.
Result<std::vector<ShutdownInhibitor>> queryShutdownInhibitors(CommandRunner& runner) {
  Command command = inhibitorsCommand();
  Result<CommandOutput> output = runner.query(command.program, command.args);
  if (!output.ok()) return Error{commandText(command) + ": " + output.error().text};
  if (output->exit_status != 0) {
    Error failed = failedQuery(command, *output);
    std::string_view reason = output->err;
    // Keeps the message to one line; without a newline, find gives npos and the whole text stays.
    // An empty first line adds no parentheses.
    reason = reason.substr(0, reason.find('\n'));
    if (!reason.empty()) failed.text += " (" + std::string(reason) + ")";
    return failed;
  }
  Result<std::vector<ShutdownInhibitor>> held = parseShutdownInhibitors(output->out);
  if (!held.ok()) return Error{commandText(command) + ": " + held.error().text};
  return held;
}

Command installedPackagesCommand() {
  // The doubled backslash hands rpm the two characters \n, which it turns into a line end; it adds
  // none of its own in this format. parseInstalledPackages reads the five tags by position, so
  // their order must change in both places.
  return {"rpm", {"-qa", "--queryformat", "%{NAME} %{EPOCH} %{VERSION} %{RELEASE} %{ARCH}\\n"}};
}

Result<std::set<InstalledPackage>> parseInstalledPackages(std::string_view output) {
  std::set<InstalledPackage> installed;
  std::vector<std::string_view> all = lines(output);
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::vector<std::string_view> fields = words(all[i]);
    if (fields.empty()) continue;
    if (fields.size() != 5) {
      return Error{"unexpected line " + std::to_string(i + 1) + " in the package list: \"" +
                   std::string(all[i]) + "\""};
    }
    // rpm prints "(none)" for a package without an epoch (gpg-pubkey among them).
    std::string epoch = fields[1] == "(none)" ? "" : std::string(fields[1]);
    // Several versions or architectures of one name stay separate entries, while identical lines
    // merge. Only the epoch turns "(none)" into an empty string; an arch printed that way is kept
    // as text.
    installed.insert({std::string(fields[0]), std::move(epoch), std::string(fields[2]),
                      std::string(fields[3]), std::string(fields[4])});
  }
  return installed;
}

Result<std::set<InstalledPackage>> queryInstalledPackages(CommandRunner& runner) {
  return parsedQuery(runner, installedPackagesCommand(), parseInstalledPackages);
}

Result<std::string> queryRunningKernel(CommandRunner& runner) {
  const Command command{"uname", {"-r"}};
  Result<CommandOutput> output = runner.query(command.program, command.args);
  if (!output.ok()) return Error{commandText(command) + ": " + output.error().text};
  if (output->exit_status != 0) return failedQuery(command, *output);
  std::vector<std::string_view> fields = words(output->out);
  if (fields.size() != 1) return Error{commandText(command) + ": the answer is not one word"};
  return std::string(fields.front());
}

Result<StagedDeployment> parseOstreeStatus(std::string_view output) {
  using Json = nlohmann::json;
  const Json document = Json::parse(output.begin(), output.end(), nullptr, false);
  if (document.is_discarded()) return Error{"the answer is not JSON"};
  // The test for an empty array protects the [0] below, which needs an element.
  if (!document.is_object() || !document.contains("deployments") ||
      !document["deployments"].is_array() || document["deployments"].empty()) {
    return Error{"the answer lists no deployments"};
  }
  const Json& first = document["deployments"][0];
  if (!first.is_object() || !first.contains("booted") || !first["booted"].is_boolean()) {
    return Error{"the first deployment does not say whether it is booted"};
  }
  // With first {"booted":false,"checksum":"b"} and then {"booted":true,"checksum":"a"}, the result
  // is staged = true, checksum "b", booted_checksum "a". If the booted deployment comes first,
  // staged is false and both checksums are its own.
  StagedDeployment staged{.staged = !first["booted"].get<bool>()};
  if (first.contains("checksum") && first["checksum"].is_string()) {
    staged.checksum = first["checksum"].get<std::string>();
  }
  for (const Json& deployment : document["deployments"]) {
    // Laxer than the check on the first deployment: an entry without a usable flag is skipped, not
    // refused. Comparing with true does not throw for another JSON type; it just finds them
    // unequal.
    if (!deployment.is_object() || !deployment.contains("booted") || deployment["booted"] != true) {
      continue;
    }
    if (deployment.contains("checksum") && deployment["checksum"].is_string()) {
      staged.booted_checksum = deployment["checksum"].get<std::string>();
    }
    // Stops at the first booted deployment even if it names no checksum, so that booted_checksum
    // cannot come from a later one.
    break;
  }
  return staged;
}

Result<StagedDeployment> queryStagedDeployment(CommandRunner& runner) {
  return parsedQuery(runner, Command{"rpm-ostree", {"status", "--json"}}, parseOstreeStatus);
}

}  // namespace hostprep

#include "runner/package_commands.h"

#include "runner/path_search.h"

#include <cstddef>
#include <cstdlib>
#include <iterator>

namespace hostprep {
namespace {

// One argument of a command form: a fixed text, the next operand, or every operand left.
struct Arg {
  enum Kind { kEnd, kText, kOperand, kOperands, kEnabledOperand, kDisabledOperand };

  constexpr Arg() = default;
  constexpr Arg(const char* fixed)
      : kind(kText), text(fixed) {}   // NOLINT(google-explicit-constructor)
  constexpr Arg(Kind k) : kind(k) {}  // NOLINT(google-explicit-constructor)

  Kind kind = kEnd;
  const char* text = nullptr;
};

constexpr Arg kName = Arg::kOperand;
// dnf5 sets a repository option as one argument, REPO.enabled=0|1. It writes the option to a
// drop-in under /etc/dnf/repos.override.d, which a fresh host may lack and which dnf5 refuses
// to create unless told to: hence --create-missing-dir, harmless where the directory exists.
constexpr Arg kEnabledName = Arg::kEnabledOperand;
constexpr Arg kDisabledName = Arg::kDisabledOperand;
constexpr Arg kNames = Arg::kOperands;

struct Form {
  const char* program;
  Arg args[6];
};

// Indexed by PackageTools.
struct Forms {
  Form dnf;
  Form dnf5;
  Form fcos;
};

enum Operation {
  kEnableRepository,
  kDisableRepository,
  kUpdateSystem,
  kSwapPackage,
  kInstallPackages,
  kRemovePackages,
  kUpgradeImage,
};

// Everything hostprep ever asks of the package tools. Nothing else is added to these vectors:
// the verbose switch only decides where the tools' output goes, so dnf's own "-v" is fixed here.
// Indexed by Operation.
constexpr Forms kForms[] = {
    // kEnableRepository
    {{"dnf", {"-y", "config-manager", "--set-enabled", kName}},
     {"dnf", {"-y", "config-manager", "setopt", "--create-missing-dir", kEnabledName}},
     {"ostree", {"remote", "add", kName}}},
    // kDisableRepository
    {{"dnf", {"-y", "config-manager", "--set-disabled", kName}},
     {"dnf", {"-y", "config-manager", "setopt", "--create-missing-dir", kDisabledName}},
     {"ostree", {"remote", "delete", "--if-exists", kName}}},
    // kUpdateSystem
    {{"dnf", {"-y", "-v", "update"}}, {"dnf", {"-y", "upgrade"}}, {"rpm-ostree", {"update"}}},
    // kSwapPackage
    {{"dnf", {"-y", "swap", kName, kName}},
     {"dnf", {"-y", "swap", kName, kName}},
     {"rpm-ostree", {"override", "remove", kName, "--install", kName}}},
    // kInstallPackages
    {{"dnf", {"-y", "-v", "install", kNames}},
     {"dnf", {"-y", "install", kNames}},
     {"rpm-ostree", {"install", "--idempotent", kNames}}},
    // kRemovePackages
    {{"dnf", {"-y", "-v", "remove", kNames}},
     {"dnf", {"-y", "remove", kNames}},
     {"rpm-ostree", {"override", "remove", kNames}}},
    // kUpgradeImage: the update of a host that runs from a container image, whichever tools it
    // has beside. Without --apply bootc only stages the new image, so the reboot stays the
    // reboot rule's.
    {{"bootc", {"upgrade"}}, {"bootc", {"upgrade"}}, {"bootc", {"upgrade"}}},
};
static_assert(std::size(kForms) == kUpgradeImage + 1);

const Form& formFor(Operation operation, PackageTools tools) {
  switch (tools) {
    case PackageTools::kDnf5:
      return kForms[operation].dnf5;
    case PackageTools::kOstree:
      return kForms[operation].fcos;
    case PackageTools::kDnf:
      break;
  }
  return kForms[operation].dnf;
}

Command build(Operation operation, PackageTools tools, const std::vector<std::string>& operands) {
  const Form& form = formFor(operation, tools);
  Command command{form.program, {}};
  std::size_t next = 0;
  for (const Arg& arg : form.args) {
    switch (arg.kind) {
      case Arg::kEnd:
        return command;
      case Arg::kText:
        command.args.emplace_back(arg.text);
        break;
      case Arg::kOperand:
        command.args.push_back(operands[next++]);
        break;
      case Arg::kEnabledOperand:
        command.args.push_back(operands[next++] + ".enabled=1");
        break;
      case Arg::kDisabledOperand:
        command.args.push_back(operands[next++] + ".enabled=0");
        break;
      case Arg::kOperands:
        command.args.insert(command.args.end(),
                            operands.begin() + static_cast<std::ptrdiff_t>(next), operands.end());
        next = operands.size();
        break;
    }
  }
  return command;
}

}  // namespace

bool resolvesToDnf5(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  std::string target(resolved);
  std::free(resolved);
  return target.substr(target.rfind('/') + 1) == "dnf5";
}

PackageTools detectPackageTools(bool fcos) {
  if (fcos) return PackageTools::kOstree;
  Result<std::string> dnf = findOnPath("dnf");
  return dnf.ok() && resolvesToDnf5(*dnf) ? PackageTools::kDnf5 : PackageTools::kDnf;
}

Command enableRepositoryCommand(PackageTools tools, const std::string& repository) {
  return build(kEnableRepository, tools, {repository});
}

Command disableRepositoryCommand(PackageTools tools, const std::string& repository) {
  return build(kDisableRepository, tools, {repository});
}

Command updateSystemCommand(PackageTools tools) { return build(kUpdateSystem, tools, {}); }

Command upgradeImageCommand(PackageTools tools) { return build(kUpgradeImage, tools, {}); }

Command swapPackageCommand(PackageTools tools, const std::string& from, const std::string& to) {
  return build(kSwapPackage, tools, {from, to});
}

Command installPackagesCommand(PackageTools tools, const std::vector<std::string>& names) {
  return build(kInstallPackages, tools, names);
}

Command removePackagesCommand(PackageTools tools, const std::vector<std::string>& names) {
  return build(kRemovePackages, tools, names);
}

}  // namespace hostprep

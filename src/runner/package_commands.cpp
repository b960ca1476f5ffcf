#include "runner/package_commands.h"

#include <cstddef>
#include <iterator>

namespace hostprep {
namespace {

// One argument of a command form: a fixed text, the next operand, or every operand left.
struct Arg {
  enum Kind { kEnd, kText, kOperand, kOperands };

  constexpr Arg() = default;
  constexpr Arg(const char* fixed)
      : kind(kText), text(fixed) {}   // NOLINT(google-explicit-constructor)
  constexpr Arg(Kind k) : kind(k) {}  // NOLINT(google-explicit-constructor)

  Kind kind = kEnd;
  const char* text = nullptr;
};

constexpr Arg kName = Arg::kOperand;
constexpr Arg kNames = Arg::kOperands;

struct Form {
  const char* program;
  Arg args[6];
};

struct Forms {
  Form dnf;
  Form fcos;
};

enum Operation {
  kEnableRepository,
  kDisableRepository,
  kUpdateSystem,
  kSwapPackage,
  kInstallPackages,
  kRemovePackages,
};

// Everything hostprep ever asks of the package tools. Nothing else is added to these vectors:
// the verbose switch only decides where the tools' output goes, so dnf's own "-v" is fixed here.
// Indexed by Operation.
constexpr Forms kForms[] = {
    // kEnableRepository
    {{"dnf", {"-y", "config-manager", "--set-enabled", kName}},
     {"ostree", {"remote", "add", kName}}},
    // kDisableRepository
    {{"dnf", {"-y", "config-manager", "--set-disabled", kName}},
     {"ostree", {"remote", "delete", "--if-exists", kName}}},
    // kUpdateSystem
    {{"dnf", {"-y", "-v", "update"}}, {"rpm-ostree", {"update"}}},
    // kSwapPackage
    {{"dnf", {"-y", "swap", kName, kName}},
     {"rpm-ostree", {"override", "remove", kName, "--install", kName}}},
    // kInstallPackages
    {{"dnf", {"-y", "-v", "install", kNames}}, {"rpm-ostree", {"install", "--idempotent", kNames}}},
    // kRemovePackages
    {{"dnf", {"-y", "-v", "remove", kNames}}, {"rpm-ostree", {"override", "remove", kNames}}},
};
static_assert(std::size(kForms) == kRemovePackages + 1);

Command build(Operation operation, bool fcos, const std::vector<std::string>& operands) {
  const Form& form = fcos ? kForms[operation].fcos : kForms[operation].dnf;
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
      case Arg::kOperands:
        command.args.insert(command.args.end(), operands.begin() + next, operands.end());
        next = operands.size();
        break;
    }
  }
  return command;
}

}  // namespace

Command enableRepositoryCommand(bool fcos, const std::string& repository) {
  return build(kEnableRepository, fcos, {repository});
}

Command disableRepositoryCommand(bool fcos, const std::string& repository) {
  return build(kDisableRepository, fcos, {repository});
}

Command updateSystemCommand(bool fcos) { return build(kUpdateSystem, fcos, {}); }

Command swapPackageCommand(bool fcos, const std::string& from, const std::string& to) {
  return build(kSwapPackage, fcos, {from, to});
}

Command installPackagesCommand(bool fcos, const std::vector<std::string>& names) {
  return build(kInstallPackages, fcos, names);
}

Command removePackagesCommand(bool fcos, const std::vector<std::string>& names) {
  return build(kRemovePackages, fcos, names);
}

}  // namespace hostprep

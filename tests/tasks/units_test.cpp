/*
 * Runs the tasks that enable, disable and mask systemd units against a fake runner, checking the
 * commands, their order, the log lines and the result flags. Each task reads its own list of the
 * configuration and issues one systemctl call per entry, in list order and with duplicates kept. A
 * failed unit is logged and the rest still run. Enabling has one special unit that is also started
 * at once; disabling and masking have none.
 */
#include "task_test.h"

namespace hostprep::testing {
namespace {

// The variant is fixed to "fcos", yet the expected commands are systemctl's alone, as these tasks
// do not go through the package tools.
Config units(std::vector<std::string> enable, std::vector<std::string> disable = {},
             std::vector<std::string> mask = {}) {
  Config config;
  config.Variant = "fcos";
  config.SystemdUnits.Enable = std::move(enable);
  config.SystemdUnits.Disable = std::move(disable);
  config.SystemdUnits.Mask = std::move(mask);
  return config;
}

// Expected call with the verb and unit as separate arguments, so a name with a blank such as "my
// unit.service" stays in one piece.
RunCall systemctl(std::vector<std::string> args, bool verbose = false) {
  return {"systemctl", std::move(args), verbose};
}

using UnitsTest = TaskTest;

// The match for the unit started at once is on the whole name, case included:
// "systemd-networkd.service" gets "--now", while the same name without its suffix or with a
// capital S is only enabled.
TEST_F(UnitsTest, EnableSystemdUnits) {
  runCases(
      "SystemdUnitsEnable",
      {
          {.label = "empty list", .config = units({}, {"a"}, {"b"}), .result = false},
          {.label = "only the exact network daemon unit is started at once",
           .config = units({"systemd-networkd.service", "sshd.service", "systemd-networkd",
                            "Systemd-networkd.service"}),
           .lines = {"Enabling systemd unit 'systemd-networkd.service'.",
                     "Enabling systemd unit 'sshd.service'.",
                     "Enabling systemd unit 'systemd-networkd'.",
                     "Enabling systemd unit 'Systemd-networkd.service'."},
           .calls = {systemctl({"enable", "--now", "systemd-networkd.service"}),
                     systemctl({"enable", "sshd.service"}),
                     systemctl({"enable", "systemd-networkd"}),
                     systemctl({"enable", "Systemd-networkd.service"})},
           .result = true},
          {.label = "second of three fails; verbose passed through",
           .config = units({"a", "b", "a"}),
           .verbose = true,
           .script =
               [](FakeRunner& r) {
                 // Fails "b" alone. With the list "a", "b", "a" the second "a" must still run
                 // after the error, so three calls are expected and both flags are true.
                 r.onCall("systemctl", {"enable", "b"}, Error{"exit status 1"});
               },
           .lines = {"Enabling systemd unit 'a'.", "Enabling systemd unit 'b'.",
                     "Error enabling systemd unit: exit status 1", "Enabling systemd unit 'a'."},
           .calls = {systemctl({"enable", "a"}, true), systemctl({"enable", "b"}, true),
                     systemctl({"enable", "a"}, true)},
           .result = true,
           .failed = true},
          {.label = "every command fails",
           .config = units({"my unit.service"}),
           .script = [](FakeRunner& r) { r.onProgram("systemctl", Error{"exit status 5"}); },
           .lines = {"Enabling systemd unit 'my unit.service'.",
                     "Error enabling systemd unit: exit status 5"},
           .calls = {systemctl({"enable", "my unit.service"})},
           .result = false,
           .failed = true},
      });
}

TEST_F(UnitsTest, DisableAndMaskNeverStartAnything) {
  // The network daemon unit is in both lists on purpose: it is the name that gets "--now" when
  // enabled, and here neither command may carry it. Both tables share this configuration, and each
  // must act on its own list only.
  const Config config = units({}, {"systemd-networkd.service", "b"}, {"systemd-networkd.service"});
  runCases(
      "SystemdUnitsDisable",
      {
          {.label = "empty list", .config = units({"a"}), .result = false},
          {.label = "disable",
           .config = config,
           .script =
               [](FakeRunner& r) {
                 // The first unit is disabled and the second fails, so the outcome is progress as
                 // well as failure.
                 r.onCall("systemctl", {"disable", "b"}, Error{"exit status 1"});
               },
           .lines = {"Disabling systemd unit 'systemd-networkd.service'.",
                     "Disabling systemd unit 'b'.", "Error disabling systemd unit: exit status 1"},
           .calls = {systemctl({"disable", "systemd-networkd.service"}),
                     systemctl({"disable", "b"})},
           .result = true,
           .failed = true},
          {.label = "every disable fails",
           .config = units({}, {"b"}),
           .script = [](FakeRunner& r) { r.onProgram("systemctl", Error{"exit status 1"}); },
           .lines = {"Disabling systemd unit 'b'.", "Error disabling systemd unit: exit status 1"},
           .calls = {systemctl({"disable", "b"})},
           .result = false,
           .failed = true},
      });
  // The mask list holds one unit, so "b" from the disable list must not turn up among these calls.
  runCases("SystemdUnitsMask",
           {
               {.label = "empty list", .config = units({"a"}, {"a"}), .result = false},
               {.label = "mask",
                .config = config,
                .verbose = true,
                .lines = {"Masking systemd unit 'systemd-networkd.service'."},
                .calls = {systemctl({"mask", "systemd-networkd.service"}, true)},
                .result = true},
               {.label = "every mask fails",
                .config = units({}, {}, {"b"}),
                .script = [](FakeRunner& r) { r.onProgram("systemctl", Error{"exit status 1"}); },
                .lines = {"Masking systemd unit 'b'.", "Error masking systemd unit: exit status 1"},
                .calls = {systemctl({"mask", "b"})},
                .result = false,
                .failed = true},
           });
}

}  // namespace
}  // namespace hostprep::testing

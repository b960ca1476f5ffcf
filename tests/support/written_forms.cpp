#include "support/written_forms.h"

namespace hostprep::testing {
namespace {

std::string text(bool flag) { return flag ? "true" : "false"; }

}  // namespace

std::string statusFileText(const std::string& deployed_at, const StatusFlags& f) {
  std::string file = "system:\n";
  file += "    deployed_at: \"" + deployed_at + "\"\n";
  file += "    rebooted: " + text(f.Rebooted) + "\n";
  file += "rpm_repositories:\n";
  file += "    add: " + text(f.RepositoriesAdd) + "\n";
  file += "    remove: " + text(f.RepositoriesRemove) + "\n";
  file += "rpm_packages:\n";
  file += "    update: " + text(f.Update) + "\n";
  file += "    override: " + text(f.Override) + "\n";
  file += "    install: " + text(f.Install) + "\n";
  file += "    uninstall: " + text(f.Uninstall) + "\n";
  file += "systemd_units:\n";
  file += "    enable: " + text(f.Enable) + "\n";
  file += "    disable: " + text(f.Disable) + "\n";
  file += "    mask: " + text(f.Mask) + "\n";
  file += "docker_images:\n";
  file += "    pull: " + text(f.Pull) + "\n";
  return file;
}

std::vector<std::string> reportLines(const std::string& deployed_at, const StatusFlags& f) {
  return {"Status:",
          "- Deployed at: " + deployed_at,
          "- Repositories added: " + text(f.RepositoriesAdd),
          "- Repositories removed: " + text(f.RepositoriesRemove),
          "- Packages updated: " + text(f.Update),
          "- Packages installed: " + text(f.Install),
          "- Packages uninstalled: " + text(f.Uninstall),
          "- Packages overridden: " + text(f.Override),
          "- Systemd units enabled: " + text(f.Enable),
          "- Systemd units disabled: " + text(f.Disable),
          "- Systemd units masked: " + text(f.Mask),
          "- Docker images pulled: " + text(f.Pull),
          "Done!"};
}

std::string usageScreen(const std::string& program) {
  return "Usage of " + program + ":\n" + program + " [options]\n" +
         "Options:\n"
         "  -all\n"
         "    \tPerform all synchronization tasks.\n"
         "  -check\n"
         "    \tShow what a run with the same options would do and where the host differs from "
         "the configuration, changing nothing.\n"
         "  -config string\n"
         "    \tPath to the source configuration YAML file. (default \"hostprep.yaml\")\n"
         "  -images\n"
         "    \tPull and update Docker images as specified in the configuration.\n"
         "  -install\n"
         "    \tInstall RPM packages defined in the configuration.\n"
         "  -json\n"
         "    \tWrite a report of the run or the preview to standard output when it ends, as one "
         "JSON document (format hostprep-report/1).\n"
         "  -lock-wait uint\n"
         "    \tThe most a run waits in all, in seconds, for another program's package transaction "
         "to end before it starts one of its own; --check never waits. (default 600)\n"
         "  -override\n"
         "    \tOverride existing RPM packages with new versions.\n"
         "  -probe-url string\n"
         "    \tAddress that the connectivity probe asks for, such as a local mirror's on hosts "
         "that reach no public site. Empty skips the probe. (default \"http://example.com\")\n"
         "  -reboot uint\n"
         "    \tReboot the system after the specified number of minutes if syncing is successful. "
         "Zero disables reboot.\n"
         "  -reboot-by-caller\n"
         "    \tWith -reboot: when the reboot is due, record it and end the run there without "
         "waiting or rebooting; the caller reboots the system.\n"
         "  -repair\n"
         "    \tAsk the host whether the recorded tasks are still in place and do again those "
         "that are not, for the selected actions.\n"
         "  -repo\n"
         "    \tSynchronize RPM repositories only.\n"
         "  -status string\n"
         "    \tPath to the destination status YAML file. (default \"hostprep-status.yaml\")\n"
         "  -uninstall\n"
         "    \tUninstall RPM packages defined in the configuration.\n"
         "  -units\n"
         "    \tSynchronize systemd unit files.\n"
         "  -update\n"
         "    \tUpdate the system to the latest versions of packages.\n"
         "  -verbose\n"
         "    \tEnable verbose mode for more detailed output.\n"
         "  -version\n"
         "    \tPrint the program's name and version and exit.\n"
         "\n"
         "Examples:\n" +
         "  " + program + " --config custom-config.yaml --all\n" +  //
         "  " + program + " --update --verbose\n" +                 //
         "  " + program + " --install --override --reboot 30\n";
}

}  // namespace hostprep::testing

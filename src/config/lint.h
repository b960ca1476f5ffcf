#ifndef HOSTPREP_CONFIG_LINT_H_
#define HOSTPREP_CONFIG_LINT_H_

#include <string>
#include <vector>

#include "common/result.h"

namespace hostprep {

// Something in a configuration that the reader accepts without a word but that is most likely
// not what the operator meant.
struct LintFinding {
  // The lines that `text` names, in the order it names them (counted from 1); empty for a
  // finding about the whole document.
  std::vector<int> lines;
  // One line, ready to log: "line 3: unknown section \"systemd_unit\"".
  std::string text;

  bool operator==(const LintFinding&) const = default;
};

// Looks at a configuration document for what a run would silently pass over:
// - a top-level key that is neither a section nor variant, version or image_mode:
//     line 3: unknown section "systemd_unit"
// - a key inside a section, or inside an override entry, that the reader does not know:
//     line 7: unknown key "installs" in rpm_packages
//     line 9: unknown key "form" in rpm_packages.override
//   (a key that is a mapping or a sequence: "line 3: unknown section: the key is a sequence,
//   not a name", "line 7: unknown key in rpm_packages: the key is a mapping, not a name");
// - an item listed more than once in one list, each repetition against the first:
//     lines 4 and 9: "htop" is listed twice in rpm_packages.install
//     lines 5 and 8: "vim-minimal" to "vim-enhanced" is listed twice in rpm_packages.override
//   ("line 4: ..." when both stand on one line);
// - a second document, which a run never reads:
//     line 12: a second document begins here; a run reads only the first
// - a configuration that gives no task anything to do: no list of any section holds an item
//   that the reader would take (not null). That covers a text with no document, an empty or
//   null document, and a mapping of only variant, version, image_mode, unknown sections, null
//   sections or empty lists. Such a file still updates the system, and reboots it under --reboot:
//     the configuration is empty: no task has anything to do
//   This finding, about the whole document, comes first; the others follow in document order.
//
// Where an alias replays a node, a finding inside it names the line written in the anchored
// node and adds ", through the alias at line N"; an alias that stands as an item or key of a
// collection written in place is named by the alias's own line.
//
// The reader ignores merge keys ("<<") like any other key it does not know, and so does the
// lint: "unknown key \"<<\" in rpm_packages".
//
// A value of the wrong type (a top node that is a list, a section that is a list, a list that is
// a scalar) and a key repeated in one mapping are errors of the reader, which reports them on
// every run; the lint passes over such a node without a finding, and a document with a value of
// the wrong type is not called empty. The error is the reader's, with the reader's text, when
// the text cannot be read at all: a syntax error, an alias to no anchor, nesting too deep or
// aliases replaying past reason.
Result<std::vector<LintFinding>> lintConfig(const std::string& bytes);

// Looks at a status document for what a run would silently pass over: a second document, as
// above. A text that cannot be read gives no finding; reading the status file reports it.
std::vector<LintFinding> lintStatus(const std::string& bytes);

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_LINT_H_

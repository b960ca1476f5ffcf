#ifndef HOSTPREP_CONFIG_CONFIG_H_
#define HOSTPREP_CONFIG_CONFIG_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace hostprep {

// The source configuration: the state that the operator declares for this host.
struct OverridePair {
  std::string From;  // the package to replace
  std::string To;    // the package to put in its place

  bool operator==(const OverridePair& other) const = default;
};

// An override is named by its target, the package that a run puts in place: in a task's outcome,
// a drift query's answer and a repair's choice of what to redo.
inline const std::string& itemName(const OverridePair& pair) { return pair.To; }

struct RpmRepositoriesConfig {
  std::vector<std::string> Add;
  std::vector<std::string> Remove;
};

struct RpmPackagesConfig {
  std::vector<std::string> Install;
  std::vector<std::string> Uninstall;
  std::vector<OverridePair> Override;
};

struct SystemdUnitsConfig {
  std::vector<std::string> Enable;
  std::vector<std::string> Disable;
  std::vector<std::string> Mask;
};

struct DockerImagesConfig {
  std::vector<std::string> Pull;
};

// What package work does on a host booted from a container image (the `image_mode` key). There,
// packages layered on the image stop the host's own image upgrades, so layering is refused unless
// asked for.
enum class ImageModePolicy {
  kRefuse,   // the update and every layering slot are refused
  kLayer,    // package work goes ahead as on any host
  kUpgrade,  // the update is the image's own upgrade; layering is refused
};

struct Config {
  std::string Variant;
  double Version = 0;
  ImageModePolicy ImageMode = ImageModePolicy::kRefuse;
  RpmRepositoriesConfig RpmRepositories;
  RpmPackagesConfig RpmPackages;
  SystemdUnitsConfig SystemdUnits;
  DockerImagesConfig DockerImages;
  // Where each name of the lists above stands in the file (counted from 1), for messages: one
  // line per item, keyed by the list ("rpm_packages.install"; "rpm_packages.override.from" and
  // ".to" for the overrides). Empty for a record that was not read from a text.
  std::map<std::string, std::vector<int>, std::less<>> Lines;
};

// The line of item `index` of the list `list` ("rpm_packages.install", and for the overrides
// "rpm_packages.override.from" or ".to"), counted from 1; 0 where the record does not know it.
int lineOf(const Config& config, std::string_view list, size_t index);
// The lines of the list `name` ("section.key", with ".from" or ".to" for an override's side),
// for a caller that walks a whole list: looked up once; empty where the record does not know
// them.
const std::vector<int>& linesOfList(const Config& config, std::string_view name);
// The line of item `index` in `lines`, 0 where it is not known.
int lineAt(const std::vector<int>& lines, size_t index);

// Calls `visit` with every name that the configuration hands a tool, list by list in the run's
// order of the slots (an override's source before its target): the list's name
// ("rpm_packages.override.to"), the name, and its line in the file (0 where not known).
void forEachConfiguredName(
    const Config& config,
    const std::function<void(std::string_view list, const std::string& name, int line)>& visit);

// The names the reader knows, for code that looks at a document beside it, such as the lint:
// the scalar keys of the top mapping and the keys of an override entry.
inline constexpr std::string_view kVariantKey = "variant";
inline constexpr std::string_view kVersionKey = "version";
inline constexpr std::string_view kImageModeKey = "image_mode";
inline constexpr std::string_view kOverrideFromKey = "from";
inline constexpr std::string_view kOverrideToKey = "to";

// True for the key of a section: one that a slot of the registry (slots.h) stands in.
bool isConfigSection(std::string_view name);

// What the reader takes under `key` inside `section`: a list of names, a list of override pairs,
// or nothing it knows (an unknown key, or a slot such as the update that reads no list).
enum class ListKind { kNone, kNames, kPairs };
ListKind configListKind(std::string_view section, std::string_view key);

// The words of `image_mode`, in the order of ImageModePolicy.
inline constexpr std::string_view kImageModeWords[] = {"refuse", "layer", "upgrade"};

// True when `config` selects the ostree/rpm-ostree commands: Variant is exactly "fcos".
bool isFcos(const Config& config);

// Decodes a source configuration document held in memory.
Result<Config> decodeConfig(const std::string& bytes);

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_CONFIG_H_

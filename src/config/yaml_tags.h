#ifndef HOSTPREP_CONFIG_YAML_TAGS_H_
#define HOSTPREP_CONFIG_YAML_TAGS_H_

#include <optional>
#include <string_view>

namespace hostprep {

// What a plain (unquoted) scalar reads as, the way a YAML 1.2 core-schema reader resolves it,
// with the forms of YAML's timestamp type added. Quoted scalars are always kStr.
enum class ScalarTag { kNull, kBool, kInt, kFloat, kTimestamp, kStr };

ScalarTag resolvePlainScalar(std::string_view text);

// True for the plain texts that resolve as null: "", "~", "null", "Null", "NULL". The same
// answer as resolvePlainScalar(text) == ScalarTag::kNull, without trying the other types.
bool isNullWord(std::string_view text);

// "!!null", "!!bool", "!!int", "!!float", "!!timestamp", "!!str".
std::string_view shortTagName(ScalarTag tag);

// The words that a status flag accepts: true/True/TRUE, y/Y/yes/Yes/YES, on/On/ON give true;
// false/False/FALSE, n/N/no/No/NO, off/Off/OFF give false; anything else nothing.
std::optional<bool> parseBoolWord(std::string_view text);

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_YAML_TAGS_H_

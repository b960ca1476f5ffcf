#ifndef HOSTPREP_CONFIG_YAML_WRITER_H_
#define HOSTPREP_CONFIG_YAML_WRITER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace hostprep {

// The YAML form of `text` as the value of a block mapping entry whose key starts at column
// `key_indent`: what follows "key: " up to, not including, the line feed that ends the entry.
// The form is chosen so that a YAML reader gives back exactly `text`:
// - plain when the plain form reads back as the same text;
// - double-quoted when it would read as something else (empty, null, boolean, number,
//   timestamp, sexagesimal, the YAML 1.1 yes/no/on/off words) and when `text` holds
//   characters that must be escaped;
// - single-quoted when YAML's syntax alone forbids the plain form (leading indicators,
//   surrounding blanks, ": " or " #" inside, ...);
// - a literal block (|-, | or |+, with an indentation indicator when the first line starts
//   with a blank) when `text` holds line feeds; its lines are indented by key_indent + 4.
// Bytes that are not valid UTF-8 are written as U+FFFD.
std::string yamlTextValue(std::string_view text, int key_indent);

// yamlTextValue(text, key_indent) appended to `out`, and its length: a record of many names is
// written, and measured before it is, without a string of its own for each name. Each clears
// `valid_utf8` when `text` is not valid UTF-8, found on the way: a writer that refuses such a
// text need not look at every text once more.
void appendYamlTextValue(std::string& out, std::string_view text, int key_indent, bool& valid_utf8);
std::size_t yamlTextValueSize(std::string_view text, int key_indent, bool& valid_utf8);

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_YAML_WRITER_H_

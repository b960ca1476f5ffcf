#ifndef HOSTPREP_CONFIG_YAML_DECODER_H_
#define HOSTPREP_CONFIG_YAML_DECODER_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/yaml_reader.h"

namespace hostprep {

// Walks a parsed document into a record. Type errors do not stop the walk: each one becomes a
// message, kept in the order met, and finish() reports them all together. A null value
// leaves its field as it was. `type_name` arguments name the receiving type in messages.
class YamlDecoder {
 public:
  explicit YamlDecoder(const YamlDocument& document);

  // Calls `field` with each key and value of a mapping, in order; keys that are not scalars
  // are passed as empty text, so that they match no field. When a key is repeated the mapping
  // is not visited at all; every repetition is reported instead.
  void mapping(const YamlNode& node, std::string_view type_name,
               const std::function<void(std::string_view key, const YamlNode& value)>& field);

  // Calls `item` with each item of a sequence that is not null.
  void sequence(const YamlNode& node, std::string_view type_name,
                const std::function<void(const YamlNode& item)>& item);

  // Any scalar, literally.
  void text(const YamlNode& node, std::string& out);
  // A scalar that reads as an integer or a floating-point number.
  void number(const YamlNode& node, double& out);
  // A status flag: the boolean words, and y/n/yes/no/on/off in their case forms also quoted.
  void flag(const YamlNode& node, bool& out);
  // A sequence of scalars, null items dropped.
  void textList(const YamlNode& node, std::vector<std::string>& out);

  // Adds "line N: cannot unmarshal TAG[ `VALUE`] into TYPE".
  void typeError(const YamlNode& node, std::string_view type_name);

  // The collected messages as one error, or success.
  Status finish() const;

 private:
  // Counts one more node visited; false once aliases have multiplied the document past reason.
  bool visit();

  std::vector<std::string> messages_;
  size_t visits_ = 0;
  size_t visit_limit_;
  bool exhausted_ = false;
};

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_YAML_DECODER_H_

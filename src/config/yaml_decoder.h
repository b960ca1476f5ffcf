#ifndef HOSTPREP_CONFIG_YAML_DECODER_H_
#define HOSTPREP_CONFIG_YAML_DECODER_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"
#include "config/yaml_reader.h"

namespace hostprep {

// A callable lent for the length of one call. Decoding calls one for every key and item of a
// document, which may hold hundreds of thousands; a std::function would allocate for each lambda
// that captures more than two references, once for every override entry, and call it through
// one more indirection.
template <typename Signature>
class CallbackRef;

template <typename Return, typename... Args>
class CallbackRef<Return(Args...)> {
 public:
  template <typename Callable>
  requires(!std::is_same_v<Callable, CallbackRef> &&
           std::is_invocable_r_v<Return, const Callable&, Args...>)
      CallbackRef(const Callable& callable)  // NOLINT(google-explicit-constructor): takes a lambda
      : callable_(std::addressof(callable)),
        call_([](const void* callable, Args... args) -> Return {
          return (*static_cast<const Callable*>(callable))(std::forward<Args>(args)...);
        }) {}

  Return operator()(Args... args) const { return call_(callable_, std::forward<Args>(args)...); }

 private:
  const void* callable_;
  Return (*call_)(const void*, Args...);
};

// Decodes a document into a record while it is read. Each call below takes the next node of
// the document: the first call its top node, a call inside a mapping's `field` that field's
// value, a call inside a sequence's `item` that item. A value that no call takes is passed over.
// Type errors do not stop decoding: each one becomes a message, kept in the order met, and
// finish() reports them all together. A null value leaves its field as it was. `type_name`
// arguments name the receiving type in messages.
class YamlDecoder {
 public:
  // `bytes` must outlive the decoder.
  explicit YamlDecoder(std::string_view bytes);

  // Calls `field` with each key of a mapping, in order; keys that are not scalars are passed
  // as empty text, so that they match no field. When a key is repeated the mapping is not
  // decoded: every repetition is reported instead, and what its values gave is not. True when
  // the node was a mapping.
  bool mapping(std::string_view type_name, CallbackRef<void(std::string_view key)> field);

  // Calls `item` for each item of a sequence that is not null.
  void sequence(std::string_view type_name, CallbackRef<void()> item);

  // Any scalar, literally; with `line`, where it stands (the anchored node's line for an alias).
  void text(std::string& out, int* line = nullptr);
  // A scalar that reads as an integer or a floating-point number.
  void number(double& out);
  // A status flag: the boolean words, and y/n/yes/no/on/off in their case forms also quoted.
  void flag(bool& out);
  // A scalar that is one of `words`: its index. Any other value is a type error into
  // `type_name`.
  void word(std::span<const std::string_view> words, std::size_t& out, std::string_view type_name);
  // A sequence of scalars, null items dropped; with `lines`, the line of each item taken.
  void textList(std::vector<std::string>& out, std::vector<int>* lines = nullptr);

  // Reads the rest of the document, then gives the reader's error if it met one, else the
  // collected messages as one error, else success. What the record holds is only meant to be
  // used on success.
  Status finish();

 private:
  // The value waiting to be taken, valid until the next read; nullptr when there is none, or
  // reading failed.
  const YamlEvent* take();
  // The next key or item of the collection being read; nullptr at its end.
  const YamlEvent* nextChild();
  // Adds "line N: cannot unmarshal TAG[ `VALUE`] into TYPE" and passes over the node.
  void typeError(const YamlEvent& node, std::string_view type_name);
  // Passes over a value that the caller left untaken.
  void passOver();

  YamlReader reader_;
  // The value that the caller may take: unread (the top node, a mapping's value), or read (a
  // sequence's item, read to know whether it ended the sequence or was null).
  enum class Pending { kNone, kUnread, kRead };
  Pending pending_ = Pending::kUnread;
  const YamlEvent* pending_node_ = nullptr;
  std::vector<std::string> messages_;
};

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_YAML_DECODER_H_

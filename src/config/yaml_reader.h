#ifndef HOSTPREP_CONFIG_YAML_READER_H_
#define HOSTPREP_CONFIG_YAML_READER_H_

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace hostprep {

enum class YamlEventKind { kScalar, kSequenceStart, kMappingStart, kCollectionEnd, kDocumentEnd };

// One step through a document: a scalar, where a collection starts or where it ends. Its texts
// stay valid until the reader is asked for the next event.
struct YamlEvent {
  YamlEventKind kind = YamlEventKind::kDocumentEnd;
  // A scalar written without quotes or block indicator; only such scalars are resolved.
  bool plain = false;
  int line = 0;  // counted from 1: where the node begins
  // The tag written on the node, handles expanded ("tag:yaml.org,2002:str"); empty when none.
  std::string_view tag;
  std::string_view value;  // a scalar's text
  // Where a collection that an alias replays ends among the kept events; kLive otherwise.
  size_t kept_end = kLive;

  static constexpr size_t kLive = static_cast<size_t>(-1);
};

// Keeps texts in large blocks, one allocation per block rather than per text. What it hands out
// stays where it is for as long as the store lives.
class YamlTextStore {
 public:
  std::string_view keep(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// Reads the first document of a YAML text as a stream of events, without building it in memory:
// a configuration may list hundreds of thousands of names, and each is wanted only once, where
// it stands. The events of anchored nodes are kept, so that an alias reads as the very node its
// anchor names, replayed where the alias stands.
class YamlReader {
 public:
  explicit YamlReader(std::string_view bytes);
  ~YamlReader();
  YamlReader(const YamlReader&) = delete;
  YamlReader& operator=(const YamlReader&) = delete;

  // The next event of the first document, valid until the next call. After its last node, or
  // once reading has failed, every call gives kDocumentEnd; whatever follows the first document
  // is not read.
  const YamlEvent& next();

  // Passes over the rest of the collection whose start `start` was the last event read, aliases
  // inside it not replayed.
  void skip(const YamlEvent& start);

  // Reads to the end of the document, so that a syntax error after the last node read is found,
  // then gives the first error met: a syntax error ("yaml: line N: <problem>", or "yaml: <problem>"
  // where the parser knows no place, or "yaml: unknown problem parsing YAML content"), an alias to
  // no anchor, a nesting too deep, or aliases replaying past reason.
  Status finish();

 private:
  struct Span {
    size_t first;
    size_t end;
  };
  // A kept event; an alias inside an anchored node is kept as the span of events it replays.
  struct Kept {
    YamlEvent event;
    bool alias = false;
    Span span{};
  };
  struct Replay {
    size_t next;
    size_t end;
  };
  struct Open {
    size_t kept;  // where its start was kept, or YamlEvent::kLive
    bool anchored;
    std::string anchor;
  };
  // Each reads the next event into current_, or the next alias into current_alias_ (its line in
  // current_); nextRaw() from the replay under way if there is one, nextLive() from the text.
  void nextRaw();
  void nextLive();
  void fail(Error error);
  // Starts replaying `span` where an alias stands, with its first event; once the replays have
  // gone past reason, a null scalar stands there instead.
  void replay(const Span& span);
  void keep(const YamlEvent& event, std::string_view anchor);

  struct Parser;
  std::unique_ptr<Parser> parser_;
  YamlEvent current_;
  std::optional<Span> current_alias_;
  std::vector<Kept> kept_;
  YamlTextStore texts_;
  std::vector<Replay> replays_;
  std::vector<Open> open_;
  size_t anchored_open_ = 0;  // how many of the open collections are anchored
  std::map<std::string, Span, std::less<>> anchors_;
  size_t live_events_ = 0;
  size_t replayed_events_ = 0;
  bool ended_ = false;
  bool exhausted_ = false;
  Status status_;
};

// The node's tag in short form as error messages show it: an explicit tag as written
// ("!!str", "!local"), otherwise "!!seq", "!!map", "!!str" for a quoted scalar and the
// resolved tag of a plain one.
std::string shortTag(const YamlEvent& node);

// True for a scalar that reads as null: a plain empty, "~", "null", "Null" or "NULL", or one
// tagged !!null.
bool isNullNode(const YamlEvent& node);

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_YAML_READER_H_

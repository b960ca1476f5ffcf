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

struct yaml_event_s;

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
  // inside it not replayed. `start` is a copy: it is often the very event that passing over
  // overwrites.
  void skip(YamlEvent start);

  // Where the event last read stands in the text when an alias replayed it: the line of the
  // alias written in the text (the outermost one, for an alias inside an anchored node); 0 for
  // an event read from the text itself. The event's own line is where its anchored node is.
  int aliasLine() const;

  // Reads to the end of the document, so that a syntax error after the last node read is found,
  // then gives the first error met: a syntax error ("yaml: line N: <problem>", or "yaml: <problem>"
  // where the parser knows no place, or "yaml: unknown problem parsing YAML content"), an alias to
  // no anchor, a nesting too deep, or aliases replaying past reason.
  Status finish();

  // After finish() succeeded: the line where a second document begins, which no decoder reads;
  // 0 when the text holds no second document. Only the start of that document is parsed; text
  // after an end marker that the parser refuses as a document counts as one, where it stands.
  int nextDocumentLine();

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
    int alias_line;
  };
  struct Open {
    size_t kept;  // where its start was kept, or YamlEvent::kLive
    bool anchored;
    std::string anchor;
  };
  // Events come from three sources: the text, through libyaml (nextLive); the events kept for
  // anchored nodes, replayed where an alias stands (nextRaw, while replays_ is not empty); and
  // the reader itself, which makes up kDocumentEnd after the first document or a failure, and a
  // null scalar in place of a replay past the allowance (replay).
  //
  // nextRaw() takes the next event from the innermost replay under way, else from nextLive().
  // nextLive() takes the next event from the text alone and never starts a replay, which is
  // what lets skip() pass over a live collection. Either leaves exactly one of: an event in
  // current_ with current_alias_ empty, or an alias in current_alias_ (the span it replays) with
  // only its line in current_. Besides, nextLive() keeps these invariants:
  // - once ended_ is set (end of the first document, or fail()), every call gives kDocumentEnd
  //   and the parser is not asked again;
  // - open_ holds the collections of the text that are open, innermost last, and
  //   anchored_open_ counts the anchored ones among them;
  // - an event is appended to kept_ when it is anchored itself or stands inside an anchored
  //   collection (an alias there as the span it replays), so that a kept collection's events
  //   are contiguous, its start's kept_end pointing past its end;
  // - an anchor is entered in anchors_ when its node ends (a scalar at once), so that no node
  //   can hold an alias of itself, and a later anchor of the same name takes over.
  void nextRaw();
  void nextLive();
  // nextLive()'s steps for one libyaml event whose line `event` already holds: each fills in
  // `event`; those that return a bool return false instead when the event failed the document.
  void liveScalar(const yaml_event_s& e, YamlEvent& event);
  bool liveCollectionStart(const yaml_event_s& e, YamlEvent& event);
  void liveCollectionEnd(YamlEvent& event);
  bool liveAlias(const yaml_event_s& e, YamlEvent& event);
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
  bool document_closed_ = false;  // the first document ended, and the text may go on
  bool exhausted_ = false;
  Status status_;
};

// True for the event that ends the collection being read, or the document.
inline bool endsCollection(const YamlEvent& node) {
  return node.kind == YamlEventKind::kCollectionEnd || node.kind == YamlEventKind::kDocumentEnd;
}

// The node's tag in short form as error messages show it: an explicit tag as written
// ("!!str", "!local"), otherwise "!!seq", "!!map", "!!str" for a quoted scalar and the
// resolved tag of a plain one.
std::string shortTag(const YamlEvent& node);

// True for a scalar that reads as null: a plain empty, "~", "null", "Null" or "NULL", or one
// tagged !!null.
bool isNullNode(const YamlEvent& node);

}  // namespace hostprep

#endif  // HOSTPREP_CONFIG_YAML_READER_H_

#include "config/yaml_reader.h"

#include <yaml.h>

#include <cstring>

#include "config/yaml_tags.h"

namespace hostprep {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// libyaml's scanner spends time in proportion to the nesting depth on every token, so a text
// of nothing but brackets takes quadratic time. No document of ours nests beyond a handful of
// levels; this bound stops such a text while it is still cheap.
constexpr size_t kMaxDepth = 1000;

// An alias replays the events of its anchor, and aliases of aliases multiply them: a few
// kilobytes can stand for billions of events. Replays may add this many events beyond twice
// the number read from the text so far.
constexpr size_t kAliasAllowance = 1'000'000;

// Texts up to this size share blocks; a longer one gets a block of its own.
constexpr size_t kTextBlockSize = size_t{64} * 1024;

Error unknownProblem() { return Error{"yaml: unknown problem parsing YAML content"}; }

// libyaml counts lines from 0; the message counts from 1, so the line shown is the one that
// holds the mark libyaml reports (problem_mark.line + 1). For some problems, such as a missing
// ':', that mark is on the line after the offending text, where libyaml noticed it.
Error syntaxError(const yaml_parser_t& parser) {
  if (parser.problem == nullptr) return unknownProblem();
  std::string problem = parser.problem;
  if (parser.error == YAML_SCANNER_ERROR || parser.error == YAML_PARSER_ERROR) {
    return Error{"yaml: line " + std::to_string(parser.problem_mark.line + 1) + ": " + problem};
  }
  return Error{"yaml: " + problem};
}

std::string_view view(const yaml_char_t* chars) {
  return chars == nullptr ? std::string_view() : reinterpret_cast<const char*>(chars);
}

int lineOf(const yaml_mark_t& mark) { return static_cast<int>(mark.line) + 1; }

}  // namespace

struct YamlReader::Parser {
  yaml_parser_t parser;
  yaml_event_t event;
  bool ready = false;
  bool filled = false;

  Parser() : ready(yaml_parser_initialize(&parser) != 0) {}
  ~Parser() {
    release();
    if (ready) yaml_parser_delete(&parser);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  void release() {
    if (filled) yaml_event_delete(&event);
    filled = false;
  }
  bool next() {
    release();
    filled = yaml_parser_parse(&parser, &event) != 0;
    return filled;
  }
};

std::string_view YamlTextStore::keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > kTextBlockSize / 4) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
    std::memcpy(blocks_.back().get(), text.data(), text.size());
    return {blocks_.back().get(), text.size()};
  }
  if (text.size() > left_) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kTextBlockSize));
    next_ = blocks_.back().get();
    left_ = kTextBlockSize;
  }
  std::memcpy(next_, text.data(), text.size());
  std::string_view kept(next_, text.size());
  next_ += text.size();
  left_ -= text.size();
  return kept;
}

YamlReader::YamlReader(std::string_view bytes) : parser_(std::make_unique<Parser>()) {
  if (!parser_->ready) {
    fail(unknownProblem());
    return;
  }
  static const unsigned char kEmpty[] = "";
  const unsigned char* input =
      bytes.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(bytes.data());
  yaml_parser_set_input_string(&parser_->parser, input, bytes.size());
}

YamlReader::~YamlReader() = default;

void YamlReader::fail(Error error) {
  if (status_) status_ = std::move(error);
  ended_ = true;
  replays_.clear();
}

void YamlReader::keep(const YamlEvent& event, std::string_view anchor) {
  Kept kept;
  kept.event = event;
  kept.event.tag = texts_.keep(event.tag);
  kept.event.value = texts_.keep(event.value);
  kept_.push_back(kept);
  if (!anchor.empty()) {
    anchors_.insert_or_assign(std::string(anchor), Span{kept_.size() - 1, kept_.size()});
  }
}

void YamlReader::nextLive() {
  YamlEvent& event = current_;
  current_alias_.reset();
  while (!ended_) {
    if (!parser_->next()) {
      fail(syntaxError(parser_->parser));
      break;
    }
    const yaml_event_t& e = parser_->event;
    event = YamlEvent{};
    event.line = lineOf(e.start_mark);
    switch (e.type) {
      case YAML_SCALAR_EVENT:
        liveScalar(e, event);
        return;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        if (liveCollectionStart(e, event)) return;
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        liveCollectionEnd(event);
        return;
      case YAML_ALIAS_EVENT:
        if (liveAlias(e, event)) return;
        break;
      case YAML_DOCUMENT_END_EVENT:
        document_closed_ = true;
        ended_ = true;
        break;
      case YAML_STREAM_END_EVENT:
        // Only the first document counts; the rest of the text is not even parsed.
        ended_ = true;
        break;
      default:
        break;
    }
  }
  event = YamlEvent{};
}

void YamlReader::liveScalar(const yaml_event_t& e, YamlEvent& event) {
  ++live_events_;
  event.kind = YamlEventKind::kScalar;
  event.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
  event.tag = view(e.data.scalar.tag);
  event.value =
      std::string_view(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
  std::string_view anchor = view(e.data.scalar.anchor);
  if (anchored_open_ > 0 || !anchor.empty()) keep(event, anchor);
}

bool YamlReader::liveCollectionStart(const yaml_event_t& e, YamlEvent& event) {
  const bool sequence = e.type == YAML_SEQUENCE_START_EVENT;
  if (open_.size() >= kMaxDepth) {
    fail(Error{"yaml: line " + std::to_string(event.line) + ": nested deeper than " +
               std::to_string(kMaxDepth) + " levels"});
    return false;
  }
  ++live_events_;
  event.kind = sequence ? YamlEventKind::kSequenceStart : YamlEventKind::kMappingStart;
  event.tag = view(sequence ? e.data.sequence_start.tag : e.data.mapping_start.tag);
  std::string_view anchor =
      view(sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor);
  Open open{YamlEvent::kLive, !anchor.empty(), std::string(anchor)};
  if (open.anchored) ++anchored_open_;
  if (anchored_open_ > 0) {
    open.kept = kept_.size();
    keep(event, {});
  }
  open_.push_back(std::move(open));
  return true;
}

void YamlReader::liveCollectionEnd(YamlEvent& event) {
  event.kind = YamlEventKind::kCollectionEnd;
  Open open = std::move(open_.back());
  open_.pop_back();
  if (open.kept != YamlEvent::kLive) {
    keep(event, {});
    kept_[open.kept].event.kept_end = kept_.size();
  }
  // The anchor names the node from its end on: an alias inside the node it anchors is unknown,
  // so no node can contain itself.
  if (open.anchored) {
    anchors_.insert_or_assign(std::move(open.anchor), Span{open.kept, kept_.size()});
    --anchored_open_;
  }
}

bool YamlReader::liveAlias(const yaml_event_t& e, YamlEvent& event) {
  std::string_view anchor = view(e.data.alias.anchor);
  auto found = anchors_.find(anchor);
  if (found == anchors_.end()) {
    fail(Error{"yaml: line " + std::to_string(event.line) + ": alias *" + std::string(anchor) +
               " refers to no anchor defined before it"});
    return false;
  }
  current_alias_ = found->second;
  if (anchored_open_ > 0) {
    Kept kept;
    kept.event.line = event.line;
    kept.alias = true;
    kept.span = found->second;
    kept_.push_back(kept);
  }
  return true;
}

void YamlReader::nextRaw() {
  while (!replays_.empty()) {
    Replay& top = replays_.back();
    if (top.next == top.end) {
      replays_.pop_back();
      continue;
    }
    const Kept& kept = kept_[top.next++];
    current_ = kept.event;
    if (kept.alias) {
      current_alias_ = kept.span;
    } else {
      current_alias_.reset();
    }
    return;
  }
  nextLive();
}

void YamlReader::replay(const Span& span) {
  const size_t length = span.end - span.first;
  if (exhausted_ || replayed_events_ + length > kAliasAllowance + 2 * live_events_) {
    exhausted_ = true;
    YamlEvent null;
    null.kind = YamlEventKind::kScalar;
    null.plain = true;
    null.line = current_.line;
    current_ = null;
    current_alias_.reset();
    return;
  }
  replayed_events_ += length;
  replays_.push_back(Replay{span.first, span.end, current_.line});
  // A span begins with its anchored node, never with an alias.
  nextRaw();
}

const YamlEvent& YamlReader::next() {
  nextRaw();
  if (current_alias_) replay(*current_alias_);
  return current_;
}

void YamlReader::skip(YamlEvent start) {
  if (start.kind != YamlEventKind::kSequenceStart && start.kind != YamlEventKind::kMappingStart) {
    return;
  }
  if (start.kept_end != YamlEvent::kLive) {
    if (!replays_.empty()) replays_.back().next = start.kept_end;
    return;
  }
  for (size_t depth = 1; depth > 0 && !ended_;) {
    nextLive();
    if (current_alias_) continue;
    switch (current_.kind) {
      case YamlEventKind::kSequenceStart:
      case YamlEventKind::kMappingStart:
        ++depth;
        break;
      case YamlEventKind::kCollectionEnd:
        --depth;
        break;
      default:
        break;
    }
  }
}

int YamlReader::aliasLine() const {
  // A finished replay is dropped only when the next event is asked for, so the front is still
  // there while its last event is the current one.
  return replays_.empty() ? 0 : replays_.front().alias_line;
}

int YamlReader::nextDocumentLine() {
  if (!document_closed_ || !status_) return 0;
  document_closed_ = false;  // asked once: the parser moves on
  // Text after an end marker that is not a document to the parser (one without a start marker)
  // is still what its writer meant as one.
  if (!parser_->next()) return lineOf(parser_->parser.problem_mark);
  if (parser_->event.type != YAML_DOCUMENT_START_EVENT) return 0;
  return lineOf(parser_->event.start_mark);
}

Status YamlReader::finish() {
  replays_.clear();
  while (!ended_) nextLive();
  if (!status_) return status_;
  if (exhausted_) return Error{"yaml: document grows too large through its aliases"};
  return {};
}

std::string shortTag(const YamlEvent& node) {
  // "!" alone is the non-specific tag: it only stops a plain scalar from being resolved.
  if (!node.tag.empty() && node.tag != "!") {
    if (node.tag.starts_with(kCoreTagPrefix)) {
      return "!!" + std::string(node.tag.substr(kCoreTagPrefix.size()));
    }
    return std::string(node.tag);
  }
  switch (node.kind) {
    case YamlEventKind::kSequenceStart:
      return "!!seq";
    case YamlEventKind::kMappingStart:
      return "!!map";
    default:
      break;
  }
  if (node.plain && node.tag.empty()) {
    return std::string(shortTagName(resolvePlainScalar(node.value)));
  }
  return "!!str";
}

bool isNullNode(const YamlEvent& node) {
  if (node.kind != YamlEventKind::kScalar) return false;
  // Asked of every list item: an untagged scalar is judged by the null words alone, without
  // spelling out its tag or trying the other types its text could have.
  if (node.tag.empty()) return node.plain && isNullWord(node.value);
  return shortTag(node) == "!!null";
}

}  // namespace hostprep

#include "platform/XbelPlaces.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>
#include <memory>
#include <mutex>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include "platform/DesktopSession.h"

namespace quorvel::platform {

namespace {

constexpr const char* BOOKMARK_NAMESPACE = "http://www.freedesktop.org/standards/desktop-bookmarks";
constexpr const char* FREEDESKTOP_OWNER = "http://freedesktop.org";
// The owner of the metadata block that marks a bookmark as this program's.
constexpr const char* OWN_OWNER = "urn:quorvel";
constexpr const char* OWN_MARK_ELEMENT = "disk";

const xmlChar* x(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

struct DocumentFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, DocumentFree>;

struct XmlFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};

Document parse(const std::string& text) {
  // libxml2 sets up its globals once, before any thread parses.
  static std::once_flag initialized;
  std::call_once(initialized, [] { xmlInitParser(); });
  if (text.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  // No entity substitution, no DTD loading, no network: the document is
  // taken as it stands.
  return Document(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

bool isNamed(const xmlNode* node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE &&
         xmlStrcmp(node->name, x(name)) == 0;
}

std::string attribute(xmlNode* node, const char* name) {
  std::unique_ptr<xmlChar, XmlFree> value(xmlGetNoNsProp(node, x(name)));
  return value ? reinterpret_cast<const char*>(value.get()) : std::string();
}

std::string textOf(xmlNode* node) {
  std::unique_ptr<xmlChar, XmlFree> value(xmlNodeGetContent(node));
  return value ? reinterpret_cast<const char*>(value.get()) : std::string();
}

xmlNode* firstChildNamed(xmlNode* parent, const char* name) {
  for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
    if (isNamed(child, name)) return child;
  }
  return nullptr;
}

// The mark inside the bookmark's own metadata block, or empty.
std::string markOf(xmlNode* bookmark) {
  xmlNode* info = firstChildNamed(bookmark, "info");
  if (info == nullptr) return std::string();
  for (xmlNode* block = info->children; block != nullptr; block = block->next) {
    if (!isNamed(block, "metadata") || attribute(block, "owner") != OWN_OWNER) continue;
    if (xmlNode* mark = firstChildNamed(block, OWN_MARK_ELEMENT)) return textOf(mark);
  }
  return std::string();
}

void addText(xmlNode* parent, const char* text) { xmlAddChild(parent, xmlNewText(x(text))); }

// The bookmark element, indented as KDE indents (one blank per level).
xmlNode* newBookmark(xmlDoc* doc, xmlNode* root, const XbelBookmark& bookmark) {
  xmlNode* element = xmlNewDocNode(doc, nullptr, x("bookmark"), nullptr);
  xmlNewProp(element, x("href"), x(bookmark.href.c_str()));
  addText(element, "\n  ");
  xmlNode* title = xmlNewDocNode(doc, nullptr, x("title"), nullptr);
  xmlAddChild(title, xmlNewDocText(doc, x(bookmark.title.c_str())));
  xmlAddChild(element, title);
  addText(element, "\n  ");
  xmlNode* info = xmlNewDocNode(doc, nullptr, x("info"), nullptr);
  xmlAddChild(element, info);
  xmlNs* bookmarkNs = xmlSearchNsByHref(doc, root, x(BOOKMARK_NAMESPACE));
  if (bookmarkNs != nullptr && !bookmark.icon.empty()) {
    addText(info, "\n   ");
    xmlNode* block = xmlNewDocNode(doc, nullptr, x("metadata"), nullptr);
    xmlNewProp(block, x("owner"), x(FREEDESKTOP_OWNER));
    xmlAddChild(info, block);
    addText(block, "\n    ");
    xmlNode* icon = xmlNewDocNode(doc, bookmarkNs, x("icon"), nullptr);
    xmlNewProp(icon, x("name"), x(bookmark.icon.c_str()));
    xmlAddChild(block, icon);
    addText(block, "\n   ");
  }
  addText(info, "\n   ");
  xmlNode* own = xmlNewDocNode(doc, nullptr, x("metadata"), nullptr);
  xmlNewProp(own, x("owner"), x(OWN_OWNER));
  xmlAddChild(info, own);
  addText(own, "\n    ");
  xmlNode* mark = xmlNewDocNode(doc, nullptr, x(OWN_MARK_ELEMENT), nullptr);
  xmlAddChild(mark, xmlNewDocText(doc, x(bookmark.mark.c_str())));
  xmlAddChild(own, mark);
  addText(own, "\n   ");
  addText(info, "\n  ");
  addText(element, "\n ");
  return element;
}

// Where each element inside the root starts and ends in the text, as the
// parser reports it while it reads, and where the root's content begins.
struct Layout {
  std::vector<std::pair<size_t, size_t>> children;
  size_t contentStart = 0;
  bool usable = false;
};

struct LayoutReader {
  const std::string* text = nullptr;
  Layout layout;
  int depth = 0;
  size_t childStart = 0;
  bool broken = false;
};

void onStart(void* context, const xmlChar* /*localName*/, const xmlChar* /*prefix*/,
             const xmlChar* /*uri*/, int /*namespaces*/, const xmlChar** /*namespaceList*/,
             int /*attributes*/, int /*defaulted*/, const xmlChar** /*attributeList*/) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  auto* reader = static_cast<LayoutReader*>(parser->_private);
  // The parser stands on the tag's closing ">" (or on "/>"); the tag began
  // at the last "<" before it, which no attribute value may hold.
  const long consumed = xmlByteConsumed(parser);
  const size_t at = consumed < 0 ? 0 : static_cast<size_t>(consumed);
  if (reader->depth == 0) {
    size_t close = reader->text->find('>', at);
    if (close == std::string::npos || (close > 0 && (*reader->text)[close - 1] == '/')) {
      reader->broken = true;
    } else {
      reader->layout.contentStart = close + 1;
    }
  } else if (reader->depth == 1) {
    size_t open = at == 0 ? std::string::npos : reader->text->rfind('<', at - 1);
    if (open == std::string::npos) reader->broken = true;
    reader->childStart = open;
  }
  ++reader->depth;
}

void onEnd(void* context, const xmlChar* /*localName*/, const xmlChar* /*prefix*/,
           const xmlChar* /*uri*/) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  auto* reader = static_cast<LayoutReader*>(parser->_private);
  --reader->depth;
  if (reader->depth != 1) return;
  const long consumed = xmlByteConsumed(parser);
  const size_t end = consumed < 0 ? 0 : static_cast<size_t>(consumed);
  if (end == 0 || end > reader->text->size() || (*reader->text)[end - 1] != '>') {
    reader->broken = true;
    return;
  }
  reader->layout.children.emplace_back(reader->childStart, end);
}

Layout readLayout(const std::string& text) {
  LayoutReader reader;
  reader.text = &text;
  xmlParserCtxtPtr parser = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
  if (parser == nullptr) return reader.layout;
  xmlSAXHandler handler{};
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = &onStart;
  handler.endElementNs = &onEnd;
  xmlFree(parser->sax);
  parser->sax = static_cast<xmlSAXHandler*>(xmlMalloc(sizeof handler));
  *parser->sax = handler;
  parser->userData = parser;
  parser->_private = &reader;
  xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool parsed = xmlParseDocument(parser) == 0 && parser->wellFormed;
  xmlFreeParserCtxt(parser);
  reader.layout.usable = parsed && !reader.broken && reader.layout.contentStart > 0;
  return reader.layout;
}

// The elements inside the root, in order.
std::vector<xmlNode*> topLevelElements(xmlNode* root) {
  std::vector<xmlNode*> elements;
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) elements.push_back(child);
  }
  return elements;
}

// The parsed document with its layout, when it is an XBEL document in UTF-8
// whose every element inside the root the layout has found.
struct Parsed {
  Document doc;
  Layout layout;
};

std::optional<Parsed> parseForEditing(const std::string& document, std::string* whyNot) {
  Parsed parsed{parse(document), Layout()};
  xmlNode* root = parsed.doc ? xmlDocGetRootElement(parsed.doc.get()) : nullptr;
  if (root == nullptr || !isNamed(root, "xbel")) {
    if (whyNot) *whyNot = "it is not an XBEL document";
    return std::nullopt;
  }
  const xmlChar* encoding = parsed.doc->encoding;
  if (encoding != nullptr && xmlStrcasecmp(encoding, x("UTF-8")) != 0) {
    if (whyNot) *whyNot = "it is not written in UTF-8";
    return std::nullopt;
  }
  parsed.layout = readLayout(document);
  if (!parsed.layout.usable ||
      parsed.layout.children.size() != topLevelElements(root).size()) {
    if (whyNot) *whyNot = "its layout could not be read";
    return std::nullopt;
  }
  return parsed;
}

// What comes before each bookmark this program adds.
constexpr const char* INDENTATION = "\n ";

}  // namespace

bool XbelPlaces::isKdeSession() { return DesktopSession::isKde(); }

std::string XbelPlaces::emptyDocument() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE xbel>\n"
         "<xbel xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
         "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\" "
         "xmlns:kdepriv=\"http://www.kde.org/kdepriv\">\n"
         "</xbel>\n";
}

std::optional<std::string> XbelPlaces::withBookmark(const std::string& document,
                                                    const XbelBookmark& bookmark,
                                                    std::string* whyNot) {
  std::optional<Parsed> parsed = parseForEditing(document, whyNot);
  if (!parsed) return std::nullopt;
  xmlDoc* doc = parsed->doc.get();
  xmlNode* root = xmlDocGetRootElement(doc);
  // libxml2 writes the element; it goes in after the last element of the
  // root (or at the start of its content), and not one byte of the rest
  // moves.
  xmlNode* element = newBookmark(doc, root, bookmark);
  xmlAddChild(root, element);
  xmlBuffer* buffer = xmlBufferCreate();
  if (buffer == nullptr) return std::nullopt;
  const int written = xmlNodeDump(buffer, doc, element, 1, 0);
  std::string text = written < 0 ? std::string()
                                 : std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                                               static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  if (written < 0) {
    if (whyNot) *whyNot = "the bookmark could not be written";
    return std::nullopt;
  }
  const Layout& layout = parsed->layout;
  const size_t at = layout.children.empty() ? layout.contentStart : layout.children.back().second;
  return document.substr(0, at) + INDENTATION + text + document.substr(at);
}

std::optional<std::string> XbelPlaces::withoutBookmark(const std::string& document,
                                                       const XbelBookmark& bookmark) {
  std::optional<Parsed> parsed = parseForEditing(document, nullptr);
  if (!parsed) return std::nullopt;
  std::vector<xmlNode*> elements = topLevelElements(xmlDocGetRootElement(parsed->doc.get()));
  std::optional<size_t> found;
  for (size_t i = 0; i < elements.size(); ++i) {
    xmlNode* child = elements[i];
    if (!isNamed(child, "bookmark") || attribute(child, "href") != bookmark.href) continue;
    xmlNode* title = firstChildNamed(child, "title");
    if (title == nullptr || textOf(title) != bookmark.title) continue;
    if (markOf(child) != bookmark.mark) continue;
    found = i;
  }
  if (!found) return std::nullopt;
  auto [start, end] = parsed->layout.children[*found];
  // The indentation it came with goes too.
  const std::string indentation = INDENTATION;
  if (start >= indentation.size() &&
      document.compare(start - indentation.size(), indentation.size(), indentation) == 0) {
    start -= indentation.size();
  }
  return document.substr(0, start) + document.substr(end);
}

std::optional<std::string> XbelPlaces::edited(const std::string& document,
                                             const std::vector<XbelBookmark>& added,
                                             const std::vector<XbelBookmark>& removed,
                                             std::vector<bool>* found, std::string* whyNot) {
  if (found != nullptr) found->assign(removed.size(), false);
  std::optional<Parsed> parsed = parseForEditing(document, whyNot);
  if (!parsed) return std::nullopt;
  xmlDoc* doc = parsed->doc.get();
  xmlNode* root = xmlDocGetRootElement(doc);
  const std::vector<xmlNode*> elements = topLevelElements(root);

  // Each bookmark by its address, title and mark, so that a thousand
  // removals cost one pass over the document.
  auto key = [](const std::string& href, const std::string& title, const std::string& mark) {
    return href + '\0' + title + '\0' + mark;
  };
  std::unordered_map<std::string, std::vector<size_t>> byKey;
  if (!removed.empty()) {
    for (size_t i = 0; i < elements.size(); ++i) {
      xmlNode* child = elements[i];
      if (!isNamed(child, "bookmark")) continue;
      xmlNode* title = firstChildNamed(child, "title");
      if (title == nullptr) continue;
      byKey[key(attribute(child, "href"), textOf(title), markOf(child))].push_back(i);
    }
  }
  std::vector<std::pair<size_t, size_t>> cuts;
  const std::string indentation = INDENTATION;
  for (size_t r = 0; r < removed.size(); ++r) {
    auto match = byKey.find(key(removed[r].href, removed[r].title, removed[r].mark));
    if (match == byKey.end() || match->second.empty()) continue;
    auto [start, end] = parsed->layout.children[match->second.back()];
    match->second.pop_back();
    if (found != nullptr) (*found)[r] = true;
    // The indentation it came with goes too.
    if (start >= indentation.size() &&
        document.compare(start - indentation.size(), indentation.size(), indentation) == 0) {
      start -= indentation.size();
    }
    cuts.emplace_back(start, end);
  }

  std::string addition;
  for (const XbelBookmark& bookmark : added) {
    xmlNode* element = newBookmark(doc, root, bookmark);
    xmlAddChild(root, element);
    xmlBuffer* buffer = xmlBufferCreate();
    if (buffer == nullptr) return std::nullopt;
    const int written = xmlNodeDump(buffer, doc, element, 1, 0);
    if (written >= 0) {
      addition += INDENTATION;
      addition.append(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                      static_cast<size_t>(xmlBufferLength(buffer)));
    }
    xmlBufferFree(buffer);
    if (written < 0) {
      if (whyNot) *whyNot = "the bookmark could not be written";
      return std::nullopt;
    }
  }
  if (cuts.empty() && addition.empty()) return std::nullopt;

  const Layout& layout = parsed->layout;
  const size_t at = layout.children.empty() ? layout.contentStart : layout.children.back().second;
  std::sort(cuts.begin(), cuts.end());
  std::string result;
  result.reserve(document.size() + addition.size());
  size_t from = 0;
  for (const auto& [start, end] : cuts) {
    result.append(document, from, start - from);
    from = end;
  }
  // Every element ends at or before the insertion point.
  result.append(document, from, at - from);
  result += addition;
  result.append(document, at, std::string::npos);
  return result;
}

}  // namespace quorvel::platform

#include "platform/XbelPlaces.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <memory>
#include <mutex>

#include <libxml/parser.h>
#include <libxml/tree.h>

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

std::optional<std::string> serialize(xmlDoc* doc) {
  xmlChar* memory = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &memory, &size, "UTF-8");
  if (memory == nullptr) return std::nullopt;
  std::unique_ptr<xmlChar, XmlFree> owned(memory);
  return std::string(reinterpret_cast<const char*>(memory), static_cast<size_t>(size));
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

bool isBlank(const xmlNode* node) {
  return node != nullptr && node->type == XML_TEXT_NODE && xmlIsBlankNode(node);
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

// The parsed document when libxml2 writes it back exactly as it stands.
Document parseFaithfully(const std::string& document, std::string* whyNot) {
  Document doc = parse(document);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (root == nullptr || !isNamed(root, "xbel")) {
    if (whyNot) *whyNot = "it is not an XBEL document";
    return nullptr;
  }
  std::optional<std::string> again = serialize(doc.get());
  if (!again || *again != document) {
    if (whyNot) *whyNot = "it is written in a form that could not be kept byte for byte";
    return nullptr;
  }
  return doc;
}

}  // namespace

bool XbelPlaces::isKdeSession() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktops == nullptr) return false;
  std::string_view list(desktops);
  while (!list.empty()) {
    size_t colon = list.find(':');
    if (list.substr(0, colon) == "KDE") return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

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
  Document doc = parseFaithfully(document, whyNot);
  if (!doc) return std::nullopt;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  xmlNode* element = newBookmark(doc.get(), root, bookmark);
  // Before the blanks that close the document, after one line break and
  // the indentation of its own.
  xmlNode* indentation = xmlNewDocText(doc.get(), x("\n "));
  xmlNode* last = root->last;
  if (isBlank(last) && xmlStrlen(last->content) > 0 && last->content[0] == '\n') {
    // "\n" before </xbel> stays where it is, the bookmark goes before it.
    xmlAddPrevSibling(last, indentation);
    xmlAddPrevSibling(last, element);
  } else {
    xmlAddChild(root, indentation);
    xmlAddChild(root, element);
    addText(root, "\n");
  }
  return serialize(doc.get());
}

std::optional<std::string> XbelPlaces::withoutBookmark(const std::string& document,
                                                       const XbelBookmark& bookmark) {
  Document doc = parseFaithfully(document, nullptr);
  if (!doc) return std::nullopt;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  xmlNode* found = nullptr;
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (!isNamed(child, "bookmark") || attribute(child, "href") != bookmark.href) continue;
    xmlNode* title = firstChildNamed(child, "title");
    if (title == nullptr || textOf(title) != bookmark.title) continue;
    if (markOf(child) != bookmark.mark) continue;
    found = child;
  }
  if (found == nullptr) return std::nullopt;
  // The indentation that came with it goes too.
  if (isBlank(found->prev)) {
    xmlNode* blank = found->prev;
    xmlUnlinkNode(blank);
    xmlFreeNode(blank);
  }
  xmlUnlinkNode(found);
  xmlFreeNode(found);
  return serialize(doc.get());
}

}  // namespace quorvel::platform

/*
 * Finds child elements by name, reads attributes and turns file URLs into paths. Both child
 * lookups go through ForEachNamedChild, which walks the direct children in order and stops as soon
 * as its callback returns false. FirstChildElement stops at the first match, and ChildElements
 * collects every match.
 */
#include "xml/DomUtil.h"

#include <xercesc/dom/DOMNode.hpp>

#include "glo/Exception.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace xml {
namespace {

String_t Qualified(const DomElement_t& parent, const String_t& name) {
    const String_t prefix = parent.Prefix();
    // Example: parent prefix "p" and name "Item" give "p:Item", which is compared with the child's
    // full node name, so a child that uses another prefix for the same namespace does not match.
    return prefix.empty() ? name : prefix + u":" + name;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // -1 marks a non-hex character, and the caller then keeps the escape literally.
    return -1;
}

template <typename F>
void ForEachNamedChild(const DomElement_t& parent, const String_t& name, F f) {
    const String_t wanted = Qualified(parent, name);
    for (xercesc::DOMNode* n = parent.Get()->getFirstChild(); n != nullptr;
         n = n->getNextSibling()) {
        if (n->getNodeType() == xercesc::DOMNode::ELEMENT_NODE &&
            FromXmlCh(n->getNodeName()) == wanted) {
            if (!f(DomElement_t(static_cast<xercesc::DOMElement*>(n)))) {
                return;
            }
        }
    }
}

}  // namespace

DomElement_t FirstChildElement(const DomElement_t& parent, const String_t& name) {
    DomElement_t found;
    ForEachNamedChild(parent, name, [&](DomElement_t e) {
        found = e;
        return false;
    });
    return found;
}

DomElement_t RequiredChildElement(const DomElement_t& parent, const String_t& name) {
    const DomElement_t e = FirstChildElement(parent, name);
    GLO_ASSERT(e.IsSet());
    return e;
}

std::vector<DomElement_t> ChildElements(const DomElement_t& parent, const String_t& name) {
    std::vector<DomElement_t> all;
    ForEachNamedChild(parent, name, [&](DomElement_t e) {
        all.push_back(e);
        return true;
    });
    return all;
}

String_t Attribute(const DomElement_t& element, const String_t& name) {
    return FromXmlCh(element.Get()->getAttribute(name.c_str()));
}

std::string UrlToPath(const std::string& url) {
    std::string out;
    out.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        // The check i + 2 < size requires two more characters after the percent sign, so a
        // trailing "%4" is copied as is.
        if (url[i] == '%' && i + 2 < url.size()) {
            const int hi = HexValue(url[i + 1]);
            const int lo = HexValue(url[i + 2]);
            if (hi >= 0 && lo >= 0) {
                const char c = static_cast<char>(hi * 16 + lo);
                // A decoded zero byte is rejected as an invalid parameter, which is both set as
                // the last error and thrown.
                if (c == '\0') {
                    win::SetLastError(win::kErrorInvalidParameter);
                    throw win::Error_t(GLO_HERE, win::kErrorInvalidParameter);
                }
                out.push_back(c);
                // Skips the two hex digits. Decoding takes a single pass, so "%2541" gives "%41",
                // not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(url[i]);
    }
    constexpr std::string_view kFile = "file://";
    if (out.compare(0, kFile.size(), kFile) == 0) {
        out.erase(0, kFile.size());
    }
    return out;
}

}  // namespace xml

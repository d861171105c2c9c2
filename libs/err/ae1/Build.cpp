/*
 * Maps the build description to and from XML: the first constructor takes ready values, the second
 * reads the four required children Version, Type, Time and Builder, and WriteChildren emits them
 * in that same order.
 */
#include "err/ae1/Build.h"

#include <utility>

#include "xml/DomUtil.h"

namespace ae1 {

Build_t::Build_t(Version_t version, BuildType_t type, Token_t time, Token_t builder)
    : Version(std::move(version)),
      Type(std::move(type)),
      Time(std::move(time)),
      Builder(std::move(builder)) {}

Build_t::Build_t(const xml::DomElement_t& e)
    : Version(xml::RequiredChildElement(e, u"Version")),
      Type(xml::RequiredChildElement(e, u"Type")),
      Time(xml::RequiredChildElement(e, u"Time")),
      Builder(xml::RequiredChildElement(e, u"Builder")) {}

void Build_t::WriteChildren(const xml::DomElement_t& self) const {
    Version.Write(self, u"Version");
    Type.Write(self, u"Type");
    Time.Write(self, u"Time");
    Builder.Write(self, u"Builder");
}

}  // namespace ae1

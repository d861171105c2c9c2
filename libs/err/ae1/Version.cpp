/*
 * Maps a four-part version number to XML. VersionMajor, VersionMinor, BuildMajor and BuildMinor
 * are each a required unsigned short child, read by name and written in that fixed order; version
 * 2.1 build 305.7 becomes four elements holding 2, 1, 305 and 7.
 */
#include "err/ae1/Version.h"

#include "xml/DomUtil.h"

namespace ae1 {

Version_t::Version_t(UnsignedShort_t versionMajor, UnsignedShort_t versionMinor,
                     UnsignedShort_t buildMajor, UnsignedShort_t buildMinor)
    : VersionMajor(versionMajor),
      VersionMinor(versionMinor),
      BuildMajor(buildMajor),
      BuildMinor(buildMinor) {}

Version_t::Version_t(const xml::DomElement_t& e)
    : VersionMajor(xml::RequiredChildElement(e, u"VersionMajor")),
      VersionMinor(xml::RequiredChildElement(e, u"VersionMinor")),
      BuildMajor(xml::RequiredChildElement(e, u"BuildMajor")),
      BuildMinor(xml::RequiredChildElement(e, u"BuildMinor")) {}

void Version_t::WriteChildren(const xml::DomElement_t& self) const {
    VersionMajor.Write(self, u"VersionMajor");
    VersionMinor.Write(self, u"VersionMinor");
    BuildMajor.Write(self, u"BuildMajor");
    BuildMinor.Write(self, u"BuildMinor");
}

}  // namespace ae1

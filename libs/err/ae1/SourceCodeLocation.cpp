/*
 * Maps a source position to XML as two required children, SourceFileName then SourceFileLine. The
 * line is an unsigned short, matching the 16-bit line that Exception_t::FromFailure passes in.
 */
#include "err/ae1/SourceCodeLocation.h"

#include <utility>

#include "xml/DomUtil.h"

namespace ae1 {

SourceCodeLocation_t::SourceCodeLocation_t(Token_t sourceFileName, UnsignedShort_t sourceFileLine)
    : SourceFileName(std::move(sourceFileName)), SourceFileLine(sourceFileLine) {}

SourceCodeLocation_t::SourceCodeLocation_t(const xml::DomElement_t& e)
    : SourceFileName(xml::RequiredChildElement(e, u"SourceFileName")),
      SourceFileLine(xml::RequiredChildElement(e, u"SourceFileLine")) {}

void SourceCodeLocation_t::WriteChildren(const xml::DomElement_t& self) const {
    SourceFileName.Write(self, u"SourceFileName");
    SourceFileLine.Write(self, u"SourceFileLine");
}

}  // namespace ae1

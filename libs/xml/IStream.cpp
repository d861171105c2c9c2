/*
 * Builds parser input sources from memory, files and program resources, and turns a parsed root
 * into a document object. Read runs a Reader_t over the source, then looks up the root's namespace
 * and local name in the schema map and calls the registered factory; with no map, no entry or a
 * null factory, the root is wrapped as unknown. Every source builder initializes the parser
 * platform first.
 */
#include "xml/IStream.h"

#include <utility>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>

#include "win/Resource.h"
#include "xml/Platform.h"
#include "xml/Reader.h"
#include "xml/UnknownWildcard.h"
#include "xml/impl/Convert.h"

namespace xml {
namespace {

std::unique_ptr<xercesc::InputSource> MemorySource(std::string_view bytes, const char16_t* id) {
    EnsureInitialized();
    std::unique_ptr<xercesc::InputSource> s;
    XML_GUARD(std::string(),
              s = std::make_unique<xercesc::MemBufInputSource>(
                  reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), id, false));
    return s;
}

std::unique_ptr<xercesc::InputSource> FileSource(const std::string& path) {
    EnsureInitialized();
    const String_t wide = Widen(path);
    std::unique_ptr<xercesc::InputSource> s;
    XML_GUARD(path, s = std::make_unique<xercesc::LocalFileInputSource>(wide.c_str()));
    return s;
}

}  // namespace

IStream_t::IStream_t(std::unique_ptr<xercesc::InputSource> source, const SchemaMap_t* map)
    : source_(std::move(source)), map_(map) {}

std::string IStream_t::Name() const {
    return NarrowXmlCh(source_->getSystemId());
}

WildcardPtr_t IStream_t::Read() {
    Reader_t reader(*source_, map_, Name());
    reader.Parse();
    const DomElement_t root = reader.Root();
    if (map_ != nullptr) {
        const auto ns = map_->find(root.NamespaceUri());
        if (ns != map_->end()) {
            // ns->second.second maps local names to factories, and a null factory falls through to
            // the unknown case.
            const auto f = ns->second.second.find(root.LocalName());
            if (f != ns->second.second.end() && f->second) {
                return f->second->Create(root, *this);
            }
        }
    }
    return WildcardPtr_t(new UnknownWildcard_t(root));
}

IStringStream_t::IStringStream_t(std::string text, const SchemaMap_t* map)
    : IStringStream_t(std::make_unique<std::string>(std::move(text)), map) {}

IStringStream_t::IStringStream_t(std::unique_ptr<std::string> text, const SchemaMap_t* map)
    : IStream_t(MemorySource(*text, u"String Stream"), map), text_(std::move(text)) {}

IFileStream_t::IFileStream_t(const std::string& path, const SchemaMap_t* map)
    : IStream_t(FileSource(path), map) {}

IResourceStream_t::IResourceStream_t(const std::string& type, std::uint32_t id,
                                     const SchemaMap_t* map)
    : IStream_t(MemorySource(win::LoadCustomResource(type, id),
                             Widen(type + " " + std::to_string(id)).c_str()),
                map) {}

}  // namespace xml

#pragma once
// An XML input: an input source plus the schema map that decides how its root element is
// validated and which document object it becomes.

#include <memory>
#include <string>

#include <xercesc/sax/InputSource.hpp>

#include "glo/NonCopyable.h"
#include "xml/SchemaMap.h"
#include "xml/Wildcard.h"

namespace xml {

class IStream_t : private glo::NonCopyable_t {
public:
    virtual ~IStream_t() = default;

    // Parses the input (validating against the map's schemas when a map is given) and
    // creates the document object: the factory registered for the root's namespace (no
    // namespace counts as the empty string) and local name, or an xml::UnknownWildcard_t.
    WildcardPtr_t Read();

    const xercesc::InputSource& Source() const { return *source_; }
    const SchemaMap_t* Map() const noexcept { return map_; }
    // The name used in messages: the source's system identifier.
    std::string Name() const;

protected:
    // `map` may be null (no validation, every document unknown); it must outlive the stream.
    IStream_t(std::unique_ptr<xercesc::InputSource> source, const SchemaMap_t* map);

private:
    std::unique_ptr<xercesc::InputSource> source_;
    const SchemaMap_t* map_;
};

// A narrow string held in memory; system identifier "String Stream".
class IStringStream_t : public IStream_t {
public:
    IStringStream_t(std::string text, const SchemaMap_t* map = nullptr);

private:
    std::unique_ptr<std::string> text_;
    IStringStream_t(std::unique_ptr<std::string> text, const SchemaMap_t* map);
};

// A file read by path.
class IFileStream_t : public IStream_t {
public:
    explicit IFileStream_t(const std::string& path, const SchemaMap_t* map = nullptr);
};

// The bytes of a program resource given by type and number (win/Resource.h); a missing or
// empty resource raises win::Error_t.
class IResourceStream_t : public IStream_t {
public:
    IResourceStream_t(const std::string& type, std::uint32_t id, const SchemaMap_t* map = nullptr);
};

}  // namespace xml

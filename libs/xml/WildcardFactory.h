#pragma once
// Creates the document object for a parsed root element.

#include "glo/RefCounter.h"
#include "glo/SmartPtr.h"
#include "xml/DomElement.h"
#include "xml/Wildcard.h"

namespace xml {

class IStream_t;

class WildcardFactoryBase_t : public glo::RefCounter_t {
public:
    ~WildcardFactoryBase_t() override = default;
    virtual WildcardPtr_t Create(const DomElement_t& root, IStream_t& source) const = 0;
};

// Creates a W from the root element (W has a constructor from xml::DomElement_t).
template <typename W>
class WildcardFactory_t : public WildcardFactoryBase_t {
public:
    WildcardPtr_t Create(const DomElement_t& root, IStream_t&) const override {
        return WildcardPtr_t(new W(root));
    }
};

using WildcardFactoryPtr_t = glo::SmartPtr_t<WildcardFactoryBase_t>;

}  // namespace xml

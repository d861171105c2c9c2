#pragma once
// A document or subtree for which no factory is registered: keeps its own deep copy of the
// element and writes it back unchanged.

#include <memory>

#include "xml/DomDocument.h"
#include "xml/Wildcard.h"

namespace xml {

class UnknownWildcard_t : public Wildcard_t {
public:
    explicit UnknownWildcard_t(const DomElement_t& element);

    String_t RootName() const override;
    void Write(OStream_t& out) const override;
    void WriteAsChild(const DomElement_t& parent) const override;
    void WriteChildren(const DomElement_t& self) const override;

    // The copied element.
    DomElement_t Element() const { return copy_->Root(); }

private:
    std::unique_ptr<DomDocument_t> copy_;
};

}  // namespace xml

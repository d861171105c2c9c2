#pragma once
// An optional child: writes nothing when empty; read from a missing element it stays empty.

#include "glo/Optional.h"
#include "xml/DomUtil.h"

namespace xml {

template <typename T>
class Optional_t : public glo::Optional_t<T> {
public:
    using glo::Optional_t<T>::Optional_t;
    Optional_t() = default;
    // The first child `name` of `parent`, when there is one.
    Optional_t(const DomElement_t& parent, const String_t& name) {
        const DomElement_t e = FirstChildElement(parent, name);
        if (e.IsSet()) {
            this->Set(T(e));
        }
    }

    void Write(const DomElement_t& parent, const String_t& name) const {
        if (this->IsSet()) {
            this->Get().Write(parent, name);
        }
    }
};

}  // namespace xml

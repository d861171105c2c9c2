#pragma once
// A repeated child: every element under the same name, in order.

#include <utility>
#include <vector>

#include "xml/DomUtil.h"

namespace xml {

template <typename T>
class Vector_t : public std::vector<T> {
public:
    Vector_t() = default;
    Vector_t(std::vector<T> items) : std::vector<T>(std::move(items)) {}  // NOLINT
    // Every child element `name` of `parent`, in document order.
    Vector_t(const DomElement_t& parent, const String_t& name) {
        for (const DomElement_t& e : ChildElements(parent, name)) {
            this->emplace_back(e);
        }
    }

    void Write(const DomElement_t& parent, const String_t& name) const {
        for (const T& item : *this) {
            item.Write(parent, name);
        }
    }
};

}  // namespace xml

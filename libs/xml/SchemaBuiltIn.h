#pragma once
// A simple value that knows how to appear as element text, through a converter
// (xml/Converters.h).

#include <utility>

#include "xml/DomElement.h"
#include "xml/String.h"

namespace xml {

// The text content of a simple element: its text and character-data children joined
// (processing instructions are skipped). A child element fails an assertion.
String_t SimpleText(const DomElement_t& element);
// Appends to `parent` a child element `name` in the parent's namespace (and with its
// prefix) holding one text node.
void WriteTextChild(const DomElement_t& parent, const String_t& name, const String_t& text);
void WriteTextAttribute(const DomElement_t& element, const String_t& name, const String_t& text);

template <typename Converter>
class SchemaBuiltIn_t {
public:
    using Value_t = typename Converter::Value_t;

    SchemaBuiltIn_t() = default;
    SchemaBuiltIn_t(Value_t value) : value_(std::move(value)) {}  // NOLINT: implicit
    // Reads the element's text; the element must exist (assertion). An element without
    // content reads as the converter's value of an empty text.
    explicit SchemaBuiltIn_t(const DomElement_t& element) : value_(Read(element)) {}
    virtual ~SchemaBuiltIn_t() = default;

    virtual void Write(const DomElement_t& parent, const String_t& name) const {
        WriteTextChild(parent, name, Converter::ToText(value_));
    }
    virtual void WriteAttribute(const DomElement_t& element, const String_t& name) const {
        WriteTextAttribute(element, name, Converter::ToText(value_));
    }

    const Value_t& Get() const noexcept { return value_; }
    String_t Text() const { return Converter::ToText(value_); }

    friend bool operator==(const SchemaBuiltIn_t& a, const SchemaBuiltIn_t& b) {
        return a.value_ == b.value_;
    }

protected:
    Value_t value_{};

private:
    static Value_t Read(const DomElement_t& element) {
        if constexpr (requires { Converter::WithoutContent(); }) {
            if (element.Get()->getFirstChild() == nullptr) {
                return Converter::WithoutContent();
            }
        }
        return Converter::FromText(SimpleText(element));
    }
};

}  // namespace xml
